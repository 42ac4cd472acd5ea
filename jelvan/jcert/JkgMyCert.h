#pragma once
// The own certificate as the certificate file holds it: one element "mycert"
// whose attributes say, for people, whose certificate it is (HIT, name,
// Signer, issued-date, expired-date) and whose text is the certificate
// string in hexadecimal: the DHT_DATUM parameter directly followed by the
// signer's HOST_ID parameter. Only the text is read back.
#include <boost/date_time/posix_time/ptime.hpp>
#include <memory>
#include <string>

#include "JipHIT.h"
#include "JkgXmlNode.h"
#include "JtvVal_DHT_DATUM.h"
#include "JtvVal_HOST_ID.h"

namespace jelvan {

class JkgMyCert {
public:
    using Ptr = std::shared_ptr<JkgMyCert>;

    // epoch: the UTC time at which the network clock reads 0. Empty when an
    // argument is missing.
    static Ptr create(const JipHIT& signerHIT, const JipHIT& ownHIT, const std::string& name,
                      const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId,
                      const boost::posix_time::ptime& epoch);

    JkgMyCert(const JtvVal_DHT_DATUM::ConstPtr& datum, const JtvVal_HOST_ID::Ptr& signerHostId);
    JkgMyCert(const JkgMyCert&) = delete;
    JkgMyCert& operator=(const JkgMyCert&) = delete;
    virtual ~JkgMyCert() = default;

    const JkgXmlNode::Ptr& refElement() const { return mqElement; }

private:
    JtvVal_DHT_DATUM::ConstPtr mqDatum;
    JtvVal_HOST_ID::Ptr mqSignerHostId;
    JkgXmlNode::Ptr mqElement;
};

}  // namespace jelvan
