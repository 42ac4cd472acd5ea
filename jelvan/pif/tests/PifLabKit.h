#pragma once
// Stacks (the pif_stack program) on the hosts of a NetLab: start one, send it
// commands, read back what it reports (link state moves, received sacks,
// table sizes) and its log; and the HIP packets of a tshark capture with
// their parameter types read straight from the UDP payload.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "JprCaptureFile.h"
#include "JprNetLab.h"

namespace piflab {

using jelvan::testsupport::NetLab;

// Link states as the stack reports them.
enum : int {
    kGone = 0,
    kUnassoc = 2,
    kI1Sent = 3,
    kI2Sent = 4,
    kR2Sent = 5,
    kEstablished = 7,
    kClosing = 8,
    kClosed = 9,
    kFailed = 10
};

// One "FSM" line: the link between own and peer moved from one state to another.
struct FsmMove {
    std::string peer, own;
    int from = 0, to = 0;
    long long wallUs = 0;
    int hipSuite = 0, espSuite = 0;
};

struct Tables {
    long nodes = -1, hsk = -1, open = -1, spis = -1, links = -1;
};

class Stack {
public:
    Stack(NetLab& lab, const std::string& ns, const std::string& name, const std::string& program,
          const std::vector<std::string>& args)
        : mNs(ns), mIp(NetLab::ipOf(NetLab::hostNumber(ns))) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        mProc = &lab.start(ns, name, argv);
        // stackArgs' log file, relative to the stack's HOME.
        mLogPath = mProc->homeDir() + "/stack.log";
    }
    // The program ends with its Stack (the lab would end it only at its own end).
    ~Stack() {
        if (mProc) mProc->stop();
    }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    // Waits for READY; false (why() says) when it did not come.
    bool ready(int timeoutMs = 60000) {
        if (!NetLab::waitFor([&] { return has("READY\n") || !mProc->running(); }, timeoutMs) || !has("READY\n")) {
            mWhy = "stack on " + mNs + " did not start: " + mProc->output();
            return false;
        }
        std::istringstream is(mProc->output());
        std::string word, value;
        while (is >> word) {
            if (word == "HIT" && is >> value) mHits.push_back(value);
            if (word == "PORT" && is >> value) mPort = std::atoi(value.c_str());
        }
        return !mHits.empty() && mPort > 0;
    }
    const std::string& why() const { return mWhy; }
    NetLab::Proc& proc() { return *mProc; }
    const std::string& ns() const { return mNs; }
    const std::string& ip() const { return mIp; }
    int port() const { return mPort; }
    const std::string& hit(std::size_t i = 0) const { return mHits.at(i); }
    const std::vector<std::string>& hits() const { return mHits; }
    std::string output() const { return mProc->output(); }
    std::string log() const { return jelvan::testsupport::readFile(mLogPath); }
    bool has(const std::string& text) const { return output().find(text) != std::string::npos; }
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::size_t countLines(const std::string& prefix) const {
        std::size_t n = 0;
        std::istringstream is(output());
        for (std::string l; std::getline(is, l);) n += l.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    bool send(const std::string& line) { return mProc->send(line); }
    // The first sanitizer report the program wrote (a sanitizer build), or "".
    std::string sanitizerReport() const {
        const std::string out = output();
        for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                                 "ERROR: LeakSanitizer"}) {
            const auto at = out.find(mark);
            if (at != std::string::npos) return out.substr(at, 3000);
        }
        return "";
    }
    // The peer's seed (or buddy) command for linking to other's first identity.
    std::string linkCmd(const Stack& other, const std::string& verb = "seed") const {
        return verb + " " + other.hit() + " " + other.ip() + " " + std::to_string(other.port());
    }

    std::vector<FsmMove> moves() const {
        std::vector<FsmMove> out;
        std::istringstream is(output());
        for (std::string l; std::getline(is, l);) {
            if (l.rfind("FSM ", 0) != 0) continue;
            std::istringstream ls(l.substr(4));
            FsmMove m;
            if (ls >> m.peer >> m.own >> m.from >> m.to >> m.wallUs >> m.hipSuite >> m.espSuite) out.push_back(m);
        }
        return out;
    }
    // The link to peer (any own identity) as last reported; kGone when none.
    int state(const std::string& peer) const {
        int s = kGone;
        for (const FsmMove& m : moves()) {
            if (m.peer == peer) s = m.to;
        }
        return s;
    }
    // The link's last move as its log has it (-1: none logged). The FSM lines
    // come from a 5 ms look and miss a link that closes and goes between two
    // looks, so state() can still say ESTABLISHED then; the log has every move.
    int lastLoggedState(const std::string& peer) const {
        int last = -1;
        std::istringstream is(log());
        const std::string tag = ",R:" + peer + "] state ";
        for (std::string l; std::getline(is, l);) {
            if (l.find(tag) == std::string::npos) continue;
            const auto arrow = l.rfind("-> ");
            if (arrow == std::string::npos) continue;
            try {
                last = std::stoi(l.substr(arrow + 3));
            } catch (const std::exception&) {
            }
        }
        return last;
    }
    // Also states too brief for the stack's 5 ms look: its log has every move.
    bool everReached(const std::string& peer, int st) const {
        const auto all = moves();
        if (std::any_of(all.begin(), all.end(), [&](const FsmMove& m) { return m.peer == peer && m.to == st; })) {
            return true;
        }
        std::istringstream is(log());
        const std::string tag = ",R:" + peer + "] state ", end = "-> " + std::to_string(st);
        for (std::string l; std::getline(is, l);) {
            if (l.find(tag) != std::string::npos && l.size() >= end.size() &&
                l.compare(l.size() - end.size(), end.size(), end) == 0) {
                return true;
            }
        }
        return false;
    }
    bool waitState(const std::string& peer, int st, int timeoutMs) const {
        return NetLab::waitFor([&] { return state(peer) == st; }, timeoutMs);
    }
    // The move of the link to peer into st (the last one); to -1 when none.
    FsmMove moveInto(const std::string& peer, int st) const {
        FsmMove found;
        found.to = -1;
        for (const FsmMove& m : moves()) {
            if (m.peer == peer && m.to == st) found = m;
        }
        return found;
    }

    // Asks for a table dump and returns its figures (all -1 when no answer).
    Tables tables(int timeoutMs = 10000) {
        const std::size_t before = countLines("TABLES ");
        send("dump");
        Tables t;
        if (!NetLab::waitFor([&] { return countLines("TABLES ") > before; }, timeoutMs)) return t;
        const std::string out = output();
        const std::string line = out.substr(out.rfind("TABLES "));
        std::sscanf(line.c_str(), "TABLES nodes=%ld hsk=%ld open=%ld spis=%ld links=%ld", &t.nodes, &t.hsk, &t.open,
                    &t.spis, &t.links);
        return t;
    }
    // The value of the last "<word> a b" report asked for with cmd.
    std::vector<long long> ask(const std::string& cmd, const std::string& word, int timeoutMs = 10000) {
        const std::size_t before = countLines(word + " ");
        send(cmd);
        std::vector<long long> values;
        if (!NetLab::waitFor([&] { return countLines(word + " ") > before; }, timeoutMs)) return values;
        const std::string out = output();
        std::istringstream is(out.substr(out.rfind(word + " ") + word.size() + 1));
        std::string line;
        std::getline(is, line);
        std::istringstream ls(line);
        for (long long v; ls >> v;) values.push_back(v);
        return values;
    }

private:
    NetLab::Proc* mProc = nullptr;
    std::string mNs, mIp, mLogPath, mWhy;
    std::vector<std::string> mHits;
    int mPort = 0;
};

// ---- the stacks' log lines -------------------------------------------------------

// Microseconds of the day of a log line ("2026-Dec-13 15:52:37.420600[..]...").
inline long long lineUs(const std::string& line) {
    int h = 0, m = 0;
    double s = 0;
    if (line.size() < 27 || std::sscanf(line.c_str() + 12, "%d:%d:%lf", &h, &m, &s) != 3) return -1;
    return (h * 3600LL + m * 60LL) * 1000000LL + static_cast<long long>(s * 1e6 + 0.5);
}

// Times of the log lines that contain every one of the texts.
inline std::vector<long long> timesOf(const std::string& log, const std::vector<std::string>& texts) {
    std::vector<long long> out;
    std::istringstream is(log);
    for (std::string l; std::getline(is, l);) {
        bool all = true;
        for (const auto& t : texts) all = all && l.find(t) != std::string::npos;
        if (all) out.push_back(lineUs(l));
    }
    return out;
}

// Standard arguments: log into HOME at debug level, small keys for speed.
inline std::vector<std::string> stackArgs(const std::vector<std::string>& more = {}) {
    std::vector<std::string> a = {"--log", "stack.log", "--bits", "1024"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// ---- captured HIP packets -------------------------------------------------------

struct HipFrame {
    std::string src, dst;
    int type = -1;                  // from our own reading of the payload
    std::vector<std::uint8_t> hip;  // the HIP packet (the payload after the four zero bytes)
    std::vector<int> params;        // parameter types in wire order (our reading)
    std::string tsharkType;         // tshark's hip.packet_type ("" when it did not see HIP)
    std::vector<int> tsharkParams;  // tshark's hip.type list
    bool malformed = false;         // tshark's malformed mark
};

inline std::vector<std::uint8_t> unhex(const std::string& text) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::strtoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return out;
}

// Parameter types of a HIP packet: 40-byte header, then type, length and
// value padded to 8 bytes; stops at the header's length or a short parameter.
inline std::vector<int> paramTypes(const std::vector<std::uint8_t>& hip) {
    std::vector<int> out;
    if (hip.size() < 40) return out;
    const std::size_t total = std::min<std::size_t>(hip.size(), (static_cast<std::size_t>(hip[1]) + 1) * 8);
    for (std::size_t off = 40; off + 4 <= total;) {
        const int type = hip[off] << 8 | hip[off + 1];
        const std::size_t len = static_cast<std::size_t>(hip[off + 2] << 8 | hip[off + 3]);
        out.push_back(type);
        off += (4 + len + 7) / 8 * 8;
    }
    return out;
}

inline std::vector<int> splitInts(const std::string& text) {
    std::vector<int> out;
    std::stringstream ss(text);
    for (std::string s; std::getline(ss, s, ',');) {
        if (!s.empty()) out.push_back(std::atoi(s.c_str()));
    }
    return out;
}

// HIP packets (UDP payloads starting with four zero bytes) of a capture, in order.
inline std::vector<HipFrame> hipFrames(const std::string& pcap) {
    std::vector<HipFrame> out;
    const std::string text = NetLab::fields(
        pcap, {"ip.src", "ip.dst", "udp.payload", "hip.packet_type", "hip.type", "_ws.malformed"}, "", "udp");
    std::istringstream is(text);
    for (std::string line; std::getline(is, line);) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string s; std::getline(ls, s, '|');) f.push_back(s);
        f.resize(6);
        std::string payloadHex = f[2];
        payloadHex.erase(std::remove(payloadHex.begin(), payloadHex.end(), ':'), payloadHex.end());
        const std::vector<std::uint8_t> payload = unhex(payloadHex);
        if (payload.size() < 44 || payload[0] || payload[1] || payload[2] || payload[3]) continue;
        HipFrame h;
        h.src = f[0];
        h.dst = f[1];
        h.hip.assign(payload.begin() + 4, payload.end());
        h.type = h.hip[2] & 0x7f;
        h.params = paramTypes(h.hip);
        h.tsharkType = f[3];
        h.tsharkParams = splitInts(f[4]);
        h.malformed = !f[5].empty();
        out.push_back(h);
    }
    return out;
}

// The HIP packets of a capture read from the file itself, without tshark
// (whose start alone takes seconds on a loaded machine, and a test that
// counts re-sends must not fall behind the state machine it watches). The
// tshark fields stay empty.
inline std::vector<HipFrame> hipFramesOfFile(const std::string& pcap) {
    std::vector<HipFrame> out;
    for (const jelvan::testsupport::UdpDatagram& d : jelvan::testsupport::udpOfCaptureFile(pcap)) {
        const std::string& p = d.payload;
        if (!d.whole() || p.size() < 44 || p[0] != 0 || p[1] != 0 || p[2] != 0 || p[3] != 0) continue;
        HipFrame h;
        h.src = d.src;
        h.dst = d.dst;
        h.hip.assign(p.begin() + 4, p.end());
        h.type = h.hip[2] & 0x7f;
        h.params = paramTypes(h.hip);
        out.push_back(std::move(h));
    }
    return out;
}

inline std::vector<HipFrame> ofType(const std::vector<HipFrame>& all, int type, const std::string& src = "") {
    std::vector<HipFrame> out;
    for (const HipFrame& h : all) {
        if (h.type == type && (src.empty() || h.src == src)) out.push_back(h);
    }
    return out;
}

}  // namespace piflab
