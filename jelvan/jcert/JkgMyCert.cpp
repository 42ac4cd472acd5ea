/*
 * Builds the own-certificate element in one pass: create checks its inputs, has the constructor
 * make an empty element, then fills in attributes and text, so an object from the constructor
 * alone has neither.
 */
#include "JkgMyCert.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "JprText.h"

namespace jelvan {

JkgMyCert::JkgMyCert(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId)
    : mqDatum(datum), mqSignerHostId(signerHostId), mqElement(JkgXmlNode::create("mycert")) {}

JkgMyCert::Ptr JkgMyCert::create(const JipHIT& signerHIT, const JipHIT& ownHIT, const std::string& name,
                                 const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId,
                                 const boost::posix_time::ptime& epoch) {
    // A special epoch (not a date, or infinite) would make both dates meaningless.
    if (!datum || !signerHostId || epoch.is_special()) return {};
    auto cert = std::make_shared<JkgMyCert>(datum, signerHostId);
    const JkgXmlNode::Ptr& x = cert->mqElement;
    x->appendAttr("HIT", ownHIT.toIPv6String());
    if (!name.empty()) x->appendAttr("name", name);
    x->appendAttr("Signer", signerHIT.toIPv6String());
    // The creation time counts microseconds, the TTL seconds: 90000000 and 60 give issued at epoch
    // + 90 s and expired at epoch + 150 s.
    const boost::posix_time::ptime issued = epoch + boost::posix_time::microseconds(datum->getCreationTime());
    const boost::posix_time::ptime expired = issued + boost::posix_time::seconds(datum->getTTL());
    x->appendAttr("issued-date", boost::posix_time::to_simple_string(issued));
    x->appendAttr("expired-date", boost::posix_time::to_simple_string(expired));
    x->setText(binUChar2hexStr(datum->buf(), datum->bufLen()) +
               binUChar2hexStr(signerHostId->buf(), signerHostId->bufLen()));
    return cert;
}

}  // namespace jelvan
