#pragma once
// The management-bus catalogue: the sixteen payloads between the front ends
// and the back end's front-end agent. A payload's topic is its type id
// (150..180, even), its carrier JchMsgUsr<std::uint64_t, P> one above.
// jich::registerAllSerablePayloads (JchCatalog.h) registers them all with
// their carriers and JipHIT in a connector's 8-byte registry pair.
#include "JcsAcl.h"
#include "JcsAmigo.h"
#include "JcsB2F.h"
#include "JcsF2B.h"
#include "JcsTypes.h"
