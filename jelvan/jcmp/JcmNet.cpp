#include "JcmNet.h"

namespace jelvan {

JcmNet::~JcmNet() = default;

}  // namespace jelvan
