// glibc's stub resolver (libresolv): the name servers of /etc/resolv.conf,
// its time-out and attempts. res_query keeps its state per thread.
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <resolv.h>

#include "JnsResQuery.h"

namespace jelvan {

int jnsResQuery(const std::string& name, int cls, int type, std::uint8_t* answer, int answerLen) {
    return ::res_query(name.c_str(), cls, type, answer, answerLen);
}

}  // namespace jelvan
