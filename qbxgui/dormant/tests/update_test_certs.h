#pragma once
// The update tests' authorities and files, made with openssl in dir:
// "ca" the trusted authority, "rogue" nobody's; server certificates good
// (127.0.0.1 by ca), othername (other.test by ca), rogue-srv (127.0.0.1 by
// rogue); payload.bin (300000 random bytes) and script.bin (a shell script
// that leaves a mark when it is ever run).
#include <cstdlib>
#include <fstream>
#include <string>

namespace jelvan {

inline bool makeUpdateTestCerts(const std::string& dir) {
    static const char kScript[] = R"(set -e
cd "$1"
ca() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.pem \
  -days 2 -subj /CN=$1 -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null; }
leaf() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout $1.key -out $1.csr \
  -subj /CN=$1 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$3" > $1.ext
  openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -out $1.pem -days 2 -extfile $1.ext 2>/dev/null; }
ca ca; ca rogue
leaf good ca IP:127.0.0.1
leaf othername ca DNS:other.test
leaf rogue-srv rogue IP:127.0.0.1
head -c 300000 /dev/urandom > payload.bin
printf '#!/bin/sh\necho ran > "$0.ran"\n' > script.bin
)";
    if (std::system("command -v openssl >/dev/null && command -v python3 >/dev/null") != 0) return false;
    std::ofstream(dir + "/make.sh") << kScript;
    return std::system(("bash " + dir + "/make.sh " + dir).c_str()) == 0;
}

}  // namespace jelvan
