#pragma once
// The list of shared strings as a registered type (id 202 on the
// application bus). A field of this type is written as a plain list (kind
// 34); the registration only lets a peer name it. Written as an object it is
// its class header followed by that list.
#include <list>
#include <memory>
#include <string>

#include "JzaArchBinary.h"
#include "JzaTypeInfo.h"

namespace jelvan {

using JabStrList = std::list<std::shared_ptr<std::string>>;

constexpr std::uint8_t kJabTidStrList = 202;

template <class IdT>
struct JzaTTraits<JabStrList, IdT> : JzaPlainTraits<JabStrList, IdT, kJabTidStrList> {};

template <class IdT>
void gfSerialize(JzaOutArchBin<IdT>& ar, JabStrList& list, const unsigned int version) {
    ar.stream_header(JzaTTraits<JabStrList, IdT>::srefStaticTID());
    ar.serialize4Container(ar, JZA_KIND_LIST, list, version);
}
template <class IdT>
void gfSerialize(JzaInArchBin<IdT>& ar, JabStrList& list, const unsigned int version) {
    ar.stream_header(JzaTTraits<JabStrList, IdT>::srefStaticTID());
    ar.serialize4Container(ar, JZA_KIND_LIST, list, version);
}

}  // namespace jelvan
