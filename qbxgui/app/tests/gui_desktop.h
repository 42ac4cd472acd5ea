#pragma once
// Driving qubrix-gui on an X display from a test: windows found by their
// title with xdotool, keys typed into them, and screenshots (xwd) whose size
// and pixels tell that a window is drawn, not blank. The commands run
// through a runner: on this host's namespaces (the loopback tests) or in a
// test network's machine (the netns tests), whose desktop lives there.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "JprWaitFor.h"
#include "QtnOs.h"

namespace guitest {

using Runner = std::function<qtn::CommandResult(const std::vector<std::string>&, int)>;

// An X window dump (xwd, ZPixmap, 32 bits a pixel): its size and pixels.
struct Shot {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    bool ok() const { return width > 0 && height > 0 && rgb.size() == std::size_t(width) * height; }
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return rgb.at(std::size_t(y) * width + x); }
    std::size_t distinctColours() const { return std::set<std::uint32_t>(rgb.begin(), rgb.end()).size(); }
};

// Reads a dump; every length is checked before it is read.
inline Shot parseXwd(const std::string& b) {
    Shot s;
    const auto u32 = [&b](std::size_t off, std::uint32_t& v) {
        if (off > b.size() || 4 > b.size() - off) return false;
        v = (std::uint32_t(std::uint8_t(b[off])) << 24) | (std::uint32_t(std::uint8_t(b[off + 1])) << 16) |
            (std::uint32_t(std::uint8_t(b[off + 2])) << 8) | std::uint32_t(std::uint8_t(b[off + 3]));
        return true;
    };
    std::uint32_t header = 0, version = 0, format = 0, width = 0, height = 0, byteOrder = 0, bpp = 0, bpl = 0,
                  ncolors = 0;
    if (!u32(0, header) || !u32(4, version) || !u32(8, format) || !u32(16, width) || !u32(20, height) ||
        !u32(28, byteOrder) || !u32(44, bpp) || !u32(48, bpl) || !u32(76, ncolors))
        return s;
    // 32 bits a pixel; or 24 where windows of several visuals overlap the
    // dumped one (xwd then reads the screen), each pixel in 4 bytes or 3.
    if (version != 7 || format != 2 || (bpp != 32 && bpp != 24) || header < 100 || width == 0 || height == 0 ||
        width > 8192 || height > 8192 || ncolors > 65536)
        return s;
    const std::uint32_t stride = bpp == 32 || bpl >= width * 4 ? 4 : 3;
    if (bpl < width * stride) return s;
    const std::size_t data = std::size_t(header) + std::size_t(ncolors) * 12;
    if (data > b.size() || std::size_t(bpl) * height > b.size() - data) return s;
    s.width = width;
    s.height = height;
    s.rgb.reserve(std::size_t(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t p = data + std::size_t(y) * bpl + std::size_t(x) * stride;
            const auto c = [&b, p](int i) { return std::uint32_t(std::uint8_t(b[p + i])); };
            // LSBFirst: B, G, R[, pad]; MSBFirst: [pad,] R, G, B.
            const int pad = stride == 4 ? 1 : 0;
            s.rgb.push_back(byteOrder == 0 ? (c(2) << 16) | (c(1) << 8) | c(0)
                                           : (c(pad) << 16) | (c(pad + 1) << 8) | c(pad + 2));
        }
    }
    return s;
}

class Desktop {
public:
    Desktop(Runner run, std::string display) : mRun(std::move(run)), mDisplay(std::move(display)) {}

    qtn::CommandResult x(std::vector<std::string> argv, int ms = 20000) const {
        argv.insert(argv.begin(), {"env", "DISPLAY=" + mDisplay});
        return mRun(argv, ms);
    }

    // The first visible window whose title matches the pattern (a regular
    // expression of xdotool), waited for up to ms; empty if none came.
    std::string waitWindow(const std::string& pattern, int ms) const {
        std::string w;
        jelvan::testsupport::waitWithinMs([&] { return !(w = findWindow(pattern)).empty(); }, ms);
        return w;
    }
    std::string findWindow(const std::string& pattern) const {
        const qtn::CommandResult r = x({"xdotool", "search", "--onlyvisible", "--name", pattern});
        if (r.status != 0) return std::string();
        std::istringstream in(r.output);
        std::string id;
        in >> id;
        return id;
    }
    // Every visible window whose title matches the pattern.
    std::vector<std::string> findWindows(const std::string& pattern) const {
        const qtn::CommandResult r = x({"xdotool", "search", "--onlyvisible", "--name", pattern});
        std::vector<std::string> ids;
        std::istringstream in(r.status == 0 ? r.output : std::string());
        for (std::string id; in >> id;) ids.push_back(id);
        return ids;
    }
    bool waitGone(const std::string& pattern, int ms) const {
        return jelvan::testsupport::waitWithinMs([&] { return findWindow(pattern).empty(); }, ms);
    }
    // Keys (xdotool key names) and text into the window, focused first.
    bool key(const std::string& window, const std::vector<std::string>& keys) const {
        if (x({"xdotool", "windowfocus", "--sync", window}).status != 0) return false;
        std::vector<std::string> argv = {"xdotool", "key", "--clearmodifiers", "--delay", "50"};
        argv.insert(argv.end(), keys.begin(), keys.end());
        return x(argv).status == 0;
    }
    bool type(const std::string& window, const std::string& text) const {
        if (x({"xdotool", "windowfocus", "--sync", window}).status != 0) return false;
        return x({"xdotool", "type", "--delay", "30", text}).status == 0;
    }
    // A screenshot of the window: the dump saved as path (.xwd), a PNG beside
    // it when ImageMagick is there (see deferPngs), and the dump parsed.
    Shot shot(const std::string& window, const std::string& path) const {
        const Shot s = dump(window, path);
        if (s.ok()) picture(path);
        return s;
    }
    // The dump alone (what a wait polls: the PNG is for a person, once).
    Shot dump(const std::string& window, const std::string& path) const {
        const qtn::CommandResult r = x({"xwd", "-silent", "-id", window, "-out", path});
        if (r.status != 0) return Shot();
        return parseXwd(qtn::readTextFile(path));
    }
    // The PNG of the dump at path: now, or with writePngs() when deferred.
    void picture(const std::string& path) const {
        if (mDeferPngs) {
            if (std::find(mDumps.begin(), mDumps.end(), path) == mDumps.end()) mDumps.push_back(path);
        } else {
            png(path);
        }
    }
    // A PNG takes ImageMagick seconds on a loaded machine and serves only a
    // person who looks at the shots: a test whose files go at its end when
    // it passes defers them, and writes them when they stay.
    void deferPngs() { mDeferPngs = true; }
    void writePngs() const {
        for (const std::string& path : mDumps) png(path);
        mDumps.clear();
    }
    // Width and height of the window as X knows them.
    bool geometry(const std::string& window, std::uint32_t& w, std::uint32_t& h) const {
        const qtn::CommandResult r = x({"xdotool", "getwindowgeometry", "--shell", window});
        std::istringstream in(r.output);
        std::string line;
        w = h = 0;
        while (std::getline(in, line)) {
            if (line.compare(0, 6, "WIDTH=") == 0) w = static_cast<std::uint32_t>(std::stoul(line.substr(6)));
            if (line.compare(0, 7, "HEIGHT=") == 0) h = static_cast<std::uint32_t>(std::stoul(line.substr(7)));
        }
        return r.status == 0 && w > 0 && h > 0;
    }
    // A left click at x, y inside the window.
    // The pointer moved onto (px, py) of the window, then the xdotool
    // commands after (a click). Its --sync waits for the pointer to move,
    // and a move to where it already is (a second click on one spot) waits
    // about 16 s before xdotool gives up: it is first put one pixel beside.
    bool pointAt(const std::string& window, std::uint32_t px, std::uint32_t py,
                 const std::vector<std::string>& then = {}) const {
        const std::uint32_t beside = px > 0 ? px - 1 : px + 1;
        std::vector<std::string> argv = {"xdotool", "mousemove", "--window", window, std::to_string(beside),
                                         std::to_string(py),  "mousemove", "--window", window, "--sync",
                                         std::to_string(px),  std::to_string(py)};
        argv.insert(argv.end(), then.begin(), then.end());
        return x(argv).status == 0;
    }
    bool click(const std::string& window, std::uint32_t px, std::uint32_t py, int button = 1) const {
        return pointAt(window, px, py, {"click", std::to_string(button)});
    }
    // The titles of the visible windows, one a line (what a failure shows).
    std::string windowList() const {
        return x({"sh", "-c", "for w in $(xdotool search --onlyvisible --name '.*'); do xdotool getwindowname $w; done"})
            .output;
    }
    // The ids of the visible windows at the top of the window tree.
    std::set<unsigned long> topWindows() const {
        std::set<unsigned long> ids;
        std::istringstream vis(x({"xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--name", ""}).output);
        for (unsigned long id = 0; vis >> id;) ids.insert(id);
        return ids;
    }
    // A popup menu has no title to look for, but it is a window of its own
    // at the top of the tree: waits up to ms for a visible one that is not
    // among before (topWindows() before the click).
    bool waitPopup(const std::set<unsigned long>& before, int ms) const {
        return jelvan::testsupport::waitWithinMs([&] { return !newTops(before).empty(); }, ms);
    }
    std::set<unsigned long> newTops(const std::set<unsigned long>& before) const {
        std::set<unsigned long> added;
        for (unsigned long id : topWindows()) {
            if (before.count(id) == 0) added.insert(id);
        }
        return added;
    }
    // A window at the top of the window tree as X stacks it.
    struct Placed {
        unsigned long id = 0;
        std::string name;  // empty: it has none
        int x = 0, y = 0, w = 0, h = 0;
        bool overlaps(const Placed& o) const {
            return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
        }
    };
    // The visible windows at the top of the tree, the top-most first. The
    // test displays have no window manager: these are the programs' own.
    std::vector<Placed> stacking() const {
        const std::set<unsigned long> visible = topWindows();
        // "     0x400007 "Title": ("res" "Class")  300x350+362+209  +362+209"
        static const std::regex line(
            R"re(^\s*(0x[0-9a-fA-F]+) (?:"(.*?)":|\(has no name\)).*\s(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)re");
        std::vector<Placed> out;
        std::istringstream tree(x({"xwininfo", "-root", "-children"}).output);
        for (std::string text; std::getline(tree, text);) {
            std::smatch m;
            if (!std::regex_match(text, m, line)) continue;
            Placed p;
            p.id = std::stoul(m[1].str(), nullptr, 16);
            if (visible.count(p.id) == 0) continue;
            p.name = m[2].str();
            p.w = std::stoi(m[3].str());
            p.h = std::stoi(m[4].str());
            p.x = std::stoi(m[5].str());
            p.y = std::stoi(m[6].str());
            out.push_back(p);
        }
        return out;
    }
    const std::string& display() const { return mDisplay; }
    // A desktop's close button: wmctrl asks the window manager
    // (_NET_CLOSE_WINDOW), which sends the window WM_DELETE_WINDOW.
    bool wmClose(const std::string& window) const { return x({"wmctrl", "-i", "-c", window}).status == 0; }
    // Whether an EWMH window manager runs on the display.
    bool managed() const { return x({"wmctrl", "-m"}, 5000).status == 0; }

private:
    void png(const std::string& path) const {
        x({"sh", "-c", "command -v convert >/dev/null && convert 'xwd:" + path + "' '" + path + ".png' || true"});
    }

    Runner mRun;
    std::string mDisplay;
    bool mDeferPngs = false;
    mutable std::vector<std::string> mDumps;
};

// The lines of link-blue text in a screenshot (blue well above red and
// green), top to bottom, each with the middle of its blue pixels. A group of
// rows counts as text when it is a text line's height (6 to 20 rows) with
// several blue pixels a row; a focused field's blue frame is taller, with
// two pixels a row on its sides.
struct BlueLine {
    std::uint32_t x = 0, y = 0;
    std::uint32_t first = 0, last = 0;  // its leftmost and rightmost blue pixel
};
inline std::vector<BlueLine> blueLines(const Shot& s) {
    std::vector<BlueLine> lines;
    std::uint32_t top = 0, rows = 0, pixels = 0, first = s.width, last = 0;
    const auto close = [&](std::uint32_t y) {
        if (rows >= 6 && rows <= 20 && pixels >= rows * 4) {
            lines.push_back({(first + last) / 2, top + rows / 2, first, last});
        }
        rows = pixels = last = 0;
        first = s.width;
        top = y + 1;
    };
    for (std::uint32_t y = 0; y < s.height; ++y) {
        std::uint32_t n = 0;
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const std::uint32_t c = s.at(x, y);
            const int r = int(c >> 16), g = int((c >> 8) & 0xFF), b = int(c & 0xFF);
            if (b > 120 && b > r + 60 && b > g + 20) {
                ++n;
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        if (n == 0) {
            close(y);
            continue;
        }
        if (rows == 0) top = y;
        ++rows;
        pixels += n;
    }
    close(s.height);
    return lines;
}

// Windows that a window above them covers, in part or whole: a dialog
// hidden under another. Windows whose title matches one of mayLieUnder (the
// main window, under the dialogs it owns) do not count, nor do the
// toolkit's nameless helpers (tooltips, 1-pixel windows).
inline std::string coveredProblem(const Desktop& desk, const std::vector<std::string>& mayLieUnder) {
    const std::vector<Desktop::Placed> top = desk.stacking();
    std::ostringstream why;
    for (std::size_t i = 0; i < top.size(); ++i) {
        const Desktop::Placed& under = top[i];
        if (under.name.empty() || under.w <= 1 || under.h <= 1) continue;
        bool allowed = false;
        for (const std::string& p : mayLieUnder) allowed = allowed || std::regex_search(under.name, std::regex(p));
        if (allowed) continue;
        for (std::size_t j = 0; j < i; ++j) {
            const Desktop::Placed& over = top[j];
            if (over.w > 1 && over.h > 1 && over.overlaps(under))
                why << "\"" << under.name << "\" lies under \"" << over.name << "\"; ";
        }
    }
    return why.str();
}

// Whether anything is cut off at the window's edge: a dialog keeps a margin
// of its own face around its controls, so the outer ring of margin pixels
// is one colour, the corner's. A button or a text that reaches the edge
// (wider than the window gives it) shows there.
inline std::string edgeProblem(const Shot& s, std::uint32_t margin = 2) {
    if (!s.ok() || s.width <= 2 * margin || s.height <= 2 * margin) return "no screenshot";
    const std::uint32_t face = s.at(0, 0);
    std::set<std::string> sides;
    for (std::uint32_t y = 0; y < s.height; ++y) {
        for (std::uint32_t x = 0; x < s.width; ++x) {
            const bool ring = x < margin || y < margin || x >= s.width - margin || y >= s.height - margin;
            if (!ring || s.at(x, y) == face) continue;
            sides.insert(x >= s.width - margin ? "right" : x < margin ? "left" : y < margin ? "top" : "bottom");
        }
    }
    std::string why;
    for (const std::string& side : sides) why += "something is cut off at the " + side + " edge; ";
    return why;
}

// What makes a screenshot a drawn window: the size X gives the window, at
// least minW x minH, more than a few colours (text and frames), and a
// corner that is the dialog's face, not the black of an empty screen.
inline std::string drawnProblem(const Shot& s, std::uint32_t w, std::uint32_t h, std::uint32_t minW,
                                std::uint32_t minH) {
    if (!s.ok()) return "no screenshot";
    std::ostringstream why;
    if (s.width != w || s.height != h)
        why << "size " << s.width << "x" << s.height << " but the window is " << w << "x" << h << "; ";
    if (s.width < minW || s.height < minH) why << "smaller than " << minW << "x" << minH << "; ";
    if (s.distinctColours() < 8) why << "only " << s.distinctColours() << " colours (blank); ";
    if (s.at(2, 2) == 0 && s.at(s.width - 3, s.height - 3) == 0) why << "black corners (not drawn); ";
    return why.str();
}

// How long a window found may take to paint itself.
inline const int kFirstPaintMs = jelvan::testsupport::scaledMs(10000);

// The window with this title within waitMs, its screenshot saved as path
// and checked (a few tries: the first paint may still come); with edges,
// also that nothing is cut off at its edges (a dialog; not a skinned window,
// whose frame is drawn to the edge). The window, or empty; problem says
// what was wrong.
inline std::string drawnWindow(const Desktop& desk, const std::string& title, const std::string& path,
                               std::uint32_t minW, std::uint32_t minH, int waitMs, std::string& problem,
                               bool edges = false) {
    problem.clear();
    const std::string w = desk.waitWindow(title, waitMs);
    if (w.empty()) {
        problem = "no window \"" + title + "\"";
        return w;
    }
    jelvan::testsupport::waitWithinMs(
        [&] {
            std::uint32_t gw = 0, gh = 0;
            if (!desk.geometry(w, gw, gh)) {
                problem = "no geometry";
            } else {
                const Shot shot = desk.dump(w, path);
                problem = drawnProblem(shot, gw, gh, minW, minH);
                if (problem.empty() && edges) problem = edgeProblem(shot);
            }
            return problem.empty();
        },
        kFirstPaintMs);
    desk.picture(path);
    return w;
}

// Waits up to ms for the started program to end: its exit status (pid then
// -1), or -2 when it still runs.
inline int waitExit(pid_t& pid, int ms) {
    int status = 0;
    if (!jelvan::testsupport::waitWithinMs([&] { return !qtn::isRunning(pid, &status); }, ms)) return -2;
    pid = -1;
    return status;
}

// Whether X display n's lock file names the server pid: the socket file in
// /tmp is everyone's, so a display that answers may be another test's server
// that took the number first.
inline bool xLockHeldBy(int n, pid_t pid) {
    std::istringstream in(qtn::readTextFile("/tmp/.X" + std::to_string(n) + "-lock"));
    long holder = 0;
    return static_cast<bool>(in >> holder) && holder == static_cast<long>(pid);
}

// The file that the GUI tests' display pickers (this one, tests/run_xvfb.sh
// of the main window) hold under flock while they choose and start a server.
constexpr const char* kDisplayPickLock = "/tmp/.qbx-xdisplay-pick.lock";

// Whether display n looks taken from this host's network namespace. The lock
// file alone is not enough: an X server started in a private PID namespace
// cannot see the holder's pid, takes a live lock for stale and deletes it,
// and a server started with -displayfd takes none; its sockets stay.
inline bool xDisplayTaken(int n) {
    const std::string num = std::to_string(n);
    const auto there = [](const std::string& path) { return ::access(path.c_str(), F_OK) == 0; };
    if (there("/tmp/.X" + num + "-lock") || there("/tmp/.X11-unix/X" + num)) return true;
    std::istringstream unix(qtn::readTextFile("/proc/net/unix"));
    const std::string abstractName = "@/tmp/.X11-unix/X" + num;
    for (std::string line; std::getline(unix, line);) {
        if (line.size() >= abstractName.size() &&
            line.compare(line.size() - abstractName.size(), abstractName.size(), abstractName) == 0 &&
            (line.size() == abstractName.size() || line[line.size() - abstractName.size() - 1] == ' '))
            return true;
    }
    return false;
}

// Holds kDisplayPickLock while it lives: two pickers never try one number at
// the same moment (a race that Xvfb's lock file settles only for servers in
// the same PID namespace).
class DisplayPickLock {
public:
    DisplayPickLock() : mFd(::open(kDisplayPickLock, O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
        if (mFd >= 0) {
            while (::flock(mFd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~DisplayPickLock() {
        if (mFd >= 0) ::close(mFd);  // closing releases the lock
    }
    DisplayPickLock(const DisplayPickLock&) = delete;
    DisplayPickLock& operator=(const DisplayPickLock&) = delete;

private:
    int mFd;
};

// What a failed step shows: the end of a program's output file (its last
// maxBytes), named, so that a window that never came tells why.
inline std::string shownFile(const std::string& name, const std::string& path, std::size_t maxBytes = 6000) {
    std::string text = qtn::readTextFile(path);
    if (text.size() > maxBytes) text = "[...]" + text.substr(text.size() - maxBytes);
    return "--- " + name + " (" + path + "):\n" + (text.empty() ? std::string("(empty)\n") : text) +
           (text.empty() || text.back() == '\n' ? "" : "\n");
}

// The environment a toolkit program gets on the test displays besides its
// own: no accessibility bus and no dconf, whose D-Bus look-ups time out on a
// loaded machine and are not what the tests look at.
inline std::vector<std::string> quietToolkitEnv() { return {"NO_AT_BRIDGE=1", "GSETTINGS_BACKEND=memory"}; }

// An Xvfb of our own on the first free display from first (1024x768x24);
// its display (":N"), empty when none could be had. log: Xvfb's output.
// The server is ours only when it answers and the lock file names it.
// -noreset: without it the server resets each time its last client leaves
// (the probe below, each xdotool, a program that ended), and a client that
// connects during the reset is refused: "Unable to initialize GTK+" or a
// window that never comes, the more often the busier the machine.
inline std::string startOwnDisplay(int first, int tries, const std::string& log, qtn::Started& xvfb) {
    DisplayPickLock pick;
    for (int n = first; n < first + tries; ++n) {
        if (xDisplayTaken(n)) continue;
        const std::string display = ":" + std::to_string(n);
        qtn::Placement where;
        where.logPath = log;
        where.env = {"PATH=/usr/bin:/bin"};
        xvfb = qtn::startProgram({"/usr/bin/Xvfb", display, "-screen", "0", "1024x768x24", "-nolisten", "tcp",
                                  "-noreset"},
                                 where);
        if (xvfb.pid <= 0) return std::string();
        bool answered = false;
        jelvan::testsupport::waitFor(
            [&] {
                answered = qtn::runCommand({"xdpyinfo", "-display", display}, "", 5000).status == 0;
                return answered || !qtn::isRunning(xvfb.pid);
            },
            std::chrono::seconds(30));
        if (answered && xLockHeldBy(n, xvfb.pid)) return display;
        if (qtn::isRunning(xvfb.pid)) qtn::stopProcess(xvfb.pid, 1000);
        xvfb.pid = -1;  // another server took the number: the next one
    }
    return std::string();
}

// A real window manager on the desktop (openbox, EWMH): it reparents and
// frames the windows, places and focuses them, and turns a close request
// into WM_DELETE_WINDOW as a desktop does. True once it answers (wmctrl -m).
inline bool startWindowManager(const Desktop& desk, const std::string& home, const std::string& log,
                               qtn::Started& wm) {
    qtn::Placement where;
    where.logPath = log;
    where.env = {"PATH=/usr/bin:/bin", "HOME=" + home, "DISPLAY=" + desk.display()};
    wm = qtn::startProgram({"/usr/bin/openbox", "--sm-disable"}, where);
    if (wm.pid <= 0) return false;
    bool up = false;
    jelvan::testsupport::waitFor(
        [&] {
            up = desk.managed();
            return up || !qtn::isRunning(wm.pid);
        },
        std::chrono::seconds(30));
    return up;
}

}  // namespace guitest
