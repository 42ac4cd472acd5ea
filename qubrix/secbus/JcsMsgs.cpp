/*
 * Implements what the bus payloads need beyond plain fields: comparing HITs by value, searching
 * app and buddy lists, checking policy numbers and building ids for ACL cells. Both searches
 * compare through jcsSameHIT, so separately created HIT objects with equal contents match. The
 * buddy lookup depends on list order, since a machine belongs to the nearest user entry before it.
 * Input that fits nothing is answered with a default, an empty pointer or a negative code.
 */
#include <ios>
#include <ostream>

#include "JcsMsgs.h"
#include "JprLog.h"

namespace jelvan {

bool jcsSameHIT(const JcsHitPtr& a, const JcsHitPtr& b) {
    // Two null pointers count as the same HIT; a null against a real HIT does not.
    if (a == b) return true;
    return a && b && *a == *b;
}

std::string QbxUtils::ipAddrs2Str(const std::list<boost::asio::ip::address_v4>& addresses) {
    std::string out;
    for (const boost::asio::ip::address_v4& a : addresses) {
        if (!out.empty()) out += ", ";
        out += a.to_string();
    }
    return out;
}

const std::string& JcsB2Fevent::refMsgStr(unsigned i) const {
    // Static, so that the reference returned for an index past the end stays valid after the call.
    static const std::string lsEmpty;
    if (i >= mLines.size()) return lsEmpty;
    auto it = mLines.begin();
    std::advance(it, i);
    return *it;
}

JcsApp::Ptr JcsApp::findApp(const std::list<Ptr>& apps, const JcsHitPtr& appTypeId) {
    for (const Ptr& app : apps) {
        if (app && jcsSameHIT(app->mAppTypeId, appTypeId)) return app;
    }
    return Ptr();
}

int JcsAmigo::lookupAmigoInfo(const std::list<Ptr>& amigos, const JcsHitPtr& hit, Ptr& machine, Ptr& user) {
    machine.reset();
    user.reset();
    auto match = amigos.end();
    for (auto it = amigos.begin(); it != amigos.end(); ++it) {
        if (!*it) {
            JLOG_WARNING("internal inconsistency: NULL Amigo");
            continue;
        }
        if (jcsSameHIT((*it)->mHIT, hit)) {
            match = it;
            break;
        }
    }
    if (match == amigos.end()) return -2;
    const Ptr& found = *match;
    if (found->mKind == CHUM_OBJ_USER) {
        user = found;
        return 1;
    }
    if (found->mKind != CHUM_OBJ_MACHINE) {
        JLOG_ERROR("wrong Buddy Type: %s (%d)", hit ? to_string(*hit) : std::string(),
                   static_cast<int>(toChumObjType(found->mKind)));
        return -1;
    }
    machine = found;
    // Stepping back before reading skips the match itself yet still reaches the first entry. In
    // the list A, A1, A2 a search for A2 passes over A1, finds the user A and returns 2.
    for (auto it = match; it != amigos.begin();) {
        --it;
        if (*it && (*it)->mKind == CHUM_OBJ_USER) {
            user = *it;
            return 2;
        }
    }
    JLOG_ERROR("orphaned Buddy without Pal: %s (%s)", found->mName,
               found->mHIT ? to_string(*found->mHIT) : std::string());
    return 1;
}

JcsAclCell::PolicyType JcsAclCell::sgetPolicyType(int value) {
    switch (value) {
        case POLICY_ASK:
        case POLICY_ALLOWED:
        case POLICY_DENIED:
            return static_cast<PolicyType>(value);
        default:
            JLOG_NOTICE("unknown policy id: %d", value);
            return POLICY_ASK;
    }
}

// Joins the raw bytes, app type first. Both parts have a fixed width, so no separator is needed,
// and swapping two different HITs gives another id.
std::string JcsAclCell::makeCellIdStr(const JipHIT& appTypeId, const JipHIT& user) {
    std::string id(reinterpret_cast<const char*>(appTypeId.data()), JipHIT::kBytes);
    id.append(reinterpret_cast<const char*>(user.data()), JipHIT::kBytes);
    return id;
}

std::string JcsAclCell::getCellIdStr() const {
    const JipHIT& zero = *JipHIT::srefKeyZeroPtr();
    return makeCellIdStr(mAppTypeId ? *mAppTypeId : zero, mUserHIT ? *mUserHIT : zero);
}

void JcsAclCell::toStream(std::ostream& os) const {
    // The caller's flags are put back at the end, because std::dec would otherwise stay set on the
    // stream.
    const std::ios_base::fmtflags saved = os.flags();
    os << "App-Type-ID=" << (mAppTypeId ? to_string(*mAppTypeId) : std::string()) << ", UID-HIT="
       << (mUserHIT ? to_string(*mUserHIT) : std::string()) << ", Policy=" << std::dec
       << static_cast<unsigned>(mPolicy) << std::endl;
    os.flags(saved);
}

std::ostream& operator<<(std::ostream& os, const JcsAclCell& cell) {
    cell.toStream(os);
    return os;
}

}  // namespace jelvan
