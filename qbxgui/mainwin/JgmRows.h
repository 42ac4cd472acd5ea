#pragma once
// The buddy list's rows without a window: how each record of the back end's
// list is shown (text, image, colour, font weight), and the lookups the main
// window makes on a row (its pal, its machine's identity, VIP and apps).
// JelvanListCtrl holds one of these beside its rows.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "JcsAmigo.h"
#include "JgmConstants.h"

namespace jelvan {

// Who is logged in here: the own pal row is the one named like the user.
struct JgmSelf {
    std::string user;
    std::string location;
    std::string domain;
};

struct JgmRowLook {
    std::string text;  // UTF-8 bytes as the back end sent them
    int image = jgm::kImgOffline;
    jgm::Rgb colour = jgm::kLightGrey;
    bool bold = false;
};

JgmRowLook jgmRowLook(const JcsAmigo& amigo, const JgmSelf& self);
jgm::Rgb jgmStatusColour(std::uint16_t status);
// The field holds the address as a number whose top byte is the first of
// the four (10.1.2.3 is 0x0A010203), as the back end and qubrix-cli read it.
std::string jgmDottedVip(std::uint32_t vip);

// What the main window learns about a machine row.
struct JgmBuddyInfo {
    JcsHitPtr buddyHIT;
    std::string buddyName;
    std::string vip;
    JcsAmigo::AppList apps;
    JcsHitPtr palHIT;
    std::string palName;
    std::string domain;
};

class JgmAmigoRows {
public:
    void assign(const JcsAmigoList::Amigos& amigos) { mAmigos.assign(amigos.begin(), amigos.end()); }
    void clear() { mAmigos.clear(); }
    std::size_t size() const { return mAmigos.size(); }
    const JcsAmigo& at(std::size_t i) const { return mAmigos.at(i); }
    const std::vector<JcsAmigo>& refAmigos() const { return mAmigos; }

    // Names of the users whose buddy request waits for this user (status 3).
    std::set<std::string> waitingNames() const;
    // The row of the pal that row i belongs to (a pal row is its own), or -1.
    int palRowOf(int i) const;

    // rowCount is the window's row count: a mismatch is logged and tolerated.
    std::string getPalName(int i, int rowCount) const;
    int getBuddyInfo(int i, int rowCount, const std::string& domain, JgmBuddyInfo& out) const;
    int getBuddyNameAndVip(int i, int rowCount, std::string& name, std::string& vip) const;
    int findBuddyName(const JcsHitPtr& hit, int rowCount, std::string& name) const;
    int findBuddyInfo(const JcsHitPtr& hit, int rowCount, std::string& name, std::string& vip, JcsHitPtr& palHIT,
                      std::string& palName) const;

private:
    // The first row holding that HIT, or -1.
    int findRow(const JcsHitPtr& hit) const;
    void checkCount(int rowCount, const char* what) const;
    static int kindNumber(const JcsAmigo& a);

    std::vector<JcsAmigo> mAmigos;
};

}  // namespace jelvan
