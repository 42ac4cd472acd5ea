#pragma once
// The binary archives: JzaOutArchBin<IdT> writes, JzaInArchBin<IdT> reads,
// over a std::streambuf that the caller owns. IdT is std::uint64_t on the
// management bus and std::uint8_t inside the daemon and in record files.
//
// Every item starts with a header as wide as IdT, big-endian: a kind code for
// a primitive, a string, a container or a fixed array (JzaConstants.h), or
// the type id of a class for an object. There is no framing: the reader knows
// what comes next and checks every header against it.
//
// A serialisable class names its fields once, for both directions:
//
//   template <class Archive>
//   void serialize(Archive& ar, const unsigned int version) {
//       gfSerialize(ar, static_cast<Base&>(*this), version);  // base: a nested object
//       ar & mPort & mName & mList & mHitPtr;                  // fields in wire order
//   }
//
// `ar & x` picks the item by the field's type: bool and fixed-width integers
// (executePrim), std::string (serialize4string), std::vector and std::list
// (serialize4Container, kinds 33 and 34), T[N] (ser_array_type), shared and
// raw pointers (the object of its most-derived class, through the registry)
// and any other class in place (gfSerialize: its class header, then its
// serialize member). Every check is a broken invariant (JpcException); the
// archive catches nothing, so whoever drives it catches at its input boundary.
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <type_traits>
#include <vector>

#include "JprLog.h"
#include "JzaConstants.h"
#include "JzaTypeInfo.h"

namespace jelvan {

// Kind codes by C++ type. Only fixed-width types have one: long is 8 bytes
// here and 4 bytes on the original platform, so it never crosses a socket
// unless it is 8 bytes, where it is int64_t's twin.
template <class V>
struct JzaPrimKind {
    static constexpr bool known = false;
};
#define JZA_PRIM_KIND(type, code)                     \
    template <>                                       \
    struct JzaPrimKind<type> {                        \
        static constexpr bool known = true;           \
        static constexpr std::uint8_t value = (code); \
    }
JZA_PRIM_KIND(bool, JZA_KIND_BOOL);
JZA_PRIM_KIND(std::uint8_t, JZA_KIND_U8);
JZA_PRIM_KIND(std::int16_t, JZA_KIND_S16);
JZA_PRIM_KIND(std::uint16_t, JZA_KIND_U16);
JZA_PRIM_KIND(std::int32_t, JZA_KIND_S32);
JZA_PRIM_KIND(std::uint32_t, JZA_KIND_U32);
JZA_PRIM_KIND(long, JZA_KIND_S64);
JZA_PRIM_KIND(unsigned long, JZA_KIND_U64);
JZA_PRIM_KIND(long long, JZA_KIND_S64);
JZA_PRIM_KIND(unsigned long long, JZA_KIND_U64);
#undef JZA_PRIM_KIND
static_assert(sizeof(long) == 8, "the archive maps long onto the 64-bit kinds (LP64 only)");
static_assert(std::is_same_v<std::int64_t, long> || std::is_same_v<std::int64_t, long long>);

namespace jza_detail {

template <class T>
struct IsVector : std::false_type {};
template <class E, class A>
struct IsVector<std::vector<E, A>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class E, class A>
struct IsList<std::list<E, A>> : std::true_type {};
template <class T>
struct IsStdArray : std::false_type {};
template <class E, std::size_t N>
struct IsStdArray<std::array<E, N>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class E>
struct IsSharedPtr<std::shared_ptr<E>> : std::true_type {};

// The signed decimal of the lowest 32 bits, as the header mismatch prints it.
template <class IdT>
std::int32_t lo32(IdT v) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace jza_detail

template <class Archive, class V>
void jzaItem(Archive& ar, V& item, const unsigned int version);

// How fields of array and pointer type are handled.
struct JzaArchTypeDispatch {
    struct ser_array_type {
        template <class Archive, class E, std::size_t N>
        static void invoke(Archive& ar, E (&array)[N]) {
            invokeN<N>(ar, &array[0]);
        }
        template <class Archive, class E, std::size_t N>
        static void invoke(Archive& ar, std::array<E, N>& array) {
            invokeN<N>(ar, array.data());
        }

    private:
        template <std::size_t N, class Archive, class E>
        static void invokeN(Archive& ar, E* array) {
            static_assert(N <= 0xFFFFFFFFu, "the array count is 32 bits on the wire");
            if constexpr (Archive::is_saving) {
                ar.serialize4ARRAY(static_cast<std::uint32_t>(N));
                for (std::size_t i = 0; i < N; ++i) jzaItem(ar, array[i], 0);
            } else {
                std::uint32_t count = static_cast<std::uint32_t>(N);
                ar.serialize4ARRAY(count);  // refuses any count but N
                for (std::uint32_t i = 0; i < count; ++i) jzaItem(ar, array[i], 0);
            }
        }
    };
    struct ser_pointer_type {
        template <class Archive, class T>
        static void invoke(Archive& ar, T*& pointer) {
            ar.checkPointer(pointer);
            ar.refTypeInfo().polymorphicInvoke(ar, *pointer);
        }
    };
};

// ---------------------------------------------------------------------------
// Primitive layers

template <class Archive, class IdT>
class JzaOPrimImplBinary {
public:
    using SerableTypeIdType = IdT;

    explicit JzaOPrimImplBinary(std::streambuf* buffer) : mpStmBuf(buffer) {
        JPR_FA(mpStmBuf!=0, "NULL stream buffer");
    }

    // Writes the code as a header; returns what the buffer took (unused).
    template <class C>
    std::streamsize stream_header(C code) {
        return putBE(static_cast<IdT>(code));
    }

    template <class V>
    void executePrim(const V& value) {
        static_assert(JzaPrimKind<V>::known, "no archive kind for this type: use a fixed-width integer");
        stream_header(JzaPrimKind<V>::value);
        if constexpr (std::is_same_v<V, bool>) {
            putBE(static_cast<std::uint8_t>(value ? 1 : 0));
        } else {
            putBE(static_cast<std::make_unsigned_t<V>>(value));
        }
    }

    void serialize4string(const std::string& rStr, const unsigned int) {
        stream_header(JZA_KIND_STRING);
        // The reader's bound: a length it would refuse is never written.
        JPR_NA(rStr.size() < gsJZA_MAX_STRING_SIZE, "std::string too long: %d.", rStr.size());
        putBE(static_cast<std::uint16_t>(rStr.size()));
        mpStmBuf->sputn(rStr.data(), static_cast<std::streamsize>(rStr.size()));
    }

    template <class Arch, class Container>
    void serialize4Container(Arch& ar, IdT kind, Container& rCont, const unsigned int version) {
        stream_header(kind);
        JPR_NA(rCont.size() < gsJZA_MAX_CONTAINER_SIZE, "std container too big: %d.", rCont.size());
        putBE(static_cast<std::uint16_t>(rCont.size()));
        for (auto& element : rCont) jzaItem(ar, element, version);
    }

    void serialize4ARRAY(std::uint32_t count) {
        stream_header(JZA_KIND_ARRAY);
        putBE(count);
    }

protected:
    template <class U>
    std::streamsize putBE(U value) {
        static_assert(std::is_unsigned_v<U>);
        char bytes[sizeof(U)];
        for (std::size_t i = 0; i < sizeof(U); ++i) {
            bytes[i] = static_cast<char>(static_cast<std::uint8_t>(value >> (8 * (sizeof(U) - 1 - i))));
        }
        return mpStmBuf->sputn(bytes, sizeof(U));
    }

    std::streambuf* mpStmBuf;
};

template <class Archive, class IdT>
class JzaIPrimImplBinary {
public:
    using SerableTypeIdType = IdT;

    explicit JzaIPrimImplBinary(std::streambuf* buffer) : mpStmBuf(buffer) {
        JPR_FA(mpStmBuf!=0, "NULL stream buffer");
    }

    // Reads one header and checks it against the expected code or type id.
    template <class C>
    int stream_header(C expected) {
        const IdT classId = static_cast<IdT>(expected);
        unsigned char hdr[sizeof(SerableTypeIdType)];
        const std::size_t scnt = getn(hdr, sizeof(hdr));
        JPR_NA(scnt == sizeof(SerableTypeIdType), "insufficient istream buf size %s:.", scnt);
        JPR_NA(classId == ntwk2host(hdr), "wrong stream type: %d/%d.", jza_detail::lo32(ntwk2host(hdr)),
               jza_detail::lo32(classId));
        return static_cast<int>(sizeof(SerableTypeIdType));
    }

    template <class V>
    void executePrim(V& value) {
        static_assert(JzaPrimKind<V>::known, "no archive kind for this type: use a fixed-width integer");
        stream_header(JzaPrimKind<V>::value);
        if constexpr (std::is_same_v<V, bool>) {
            value = getBE<std::uint8_t>() == 1;
        } else {
            value = static_cast<V>(getBE<std::make_unsigned_t<V>>());
        }
    }

    void serialize4string(std::string& rStr, const unsigned int) {
        stream_header(JZA_KIND_STRING);
        const std::uint16_t strLen = getBE<std::uint16_t>();
        JPR_NA(strLen<gsJZA_MAX_STRING_SIZE, "illegal string size: %d", strLen);
        std::string text(strLen, '\0');
        getBody(text.data(), strLen);
        rStr.swap(text);
    }

    // Fills a fresh container and swaps it in only when every element was
    // read, so a refused stream leaves the destination as it was.
    template <class Arch, class Container>
    void serialize4Container(Arch& ar, IdT kind, Container& rCont, const unsigned int version) {
        stream_header(kind);
        const std::uint16_t csize = getBE<std::uint16_t>();
        JPR_NA(csize < gsJZA_MAX_CONTAINER_SIZE, "illegal container size: %d", csize);
        Container fresh;
        // Grows with what the stream really holds, not with what its count claims.
        for (std::uint16_t i = 0; i < csize; ++i) {
            fresh.emplace_back();
            jzaItem(ar, fresh.back(), version);
        }
        rCont.swap(fresh);
    }

    // count: the array's own length on entry; any other count on the stream
    // is refused before an element is read.
    void serialize4ARRAY(std::uint32_t& count) {
        stream_header(JZA_KIND_ARRAY);
        const std::int32_t arrayCount = static_cast<std::int32_t>(getBE<std::uint32_t>());
        JPR_NA(arrayCount>=0, "illegal Array Count: %d.", arrayCount);
        JPR_NA(static_cast<std::uint32_t>(arrayCount) == count, "illegal Array Count: %d.", arrayCount);
        count = static_cast<std::uint32_t>(arrayCount);
    }

protected:
    static IdT ntwk2host(const unsigned char (&hdr)[sizeof(IdT)]) {
        IdT v = 0;
        for (std::size_t i = 0; i < sizeof(IdT); ++i) v = static_cast<IdT>((v << 8) | hdr[i]);
        return v;
    }

    std::size_t getn(void* dst, std::size_t n) {
        const std::streamsize got = mpStmBuf->sgetn(static_cast<char*>(dst), static_cast<std::streamsize>(n));
        return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    // A body that the stream cannot deliver in full is refused here, never
    // taken as stale or zero bytes.
    void getBody(void* dst, std::size_t n) {
        const std::size_t scnt = getn(dst, n);
        JPR_NA(scnt == n, "insufficient istream buf size %s:.", scnt);
    }
    template <class U>
    U getBE() {
        unsigned char bytes[sizeof(U)];
        getBody(bytes, sizeof(U));
        U v = 0;
        for (std::size_t i = 0; i < sizeof(U); ++i) v = static_cast<U>((v << 8) | bytes[i]);
        return v;
    }

    std::streambuf* mpStmBuf;
};

// ---------------------------------------------------------------------------
// Archives

template <class IdT>
class JzaOutArchBin : public JzaOPrimImplBinary<JzaOutArchBin<IdT>, IdT> {
public:
    using TypeIdType = IdT;
    using Registry = JzaTypeInfo<JzaOutArchBin>;
    static constexpr bool is_saving = true;
    static constexpr bool is_loading = false;

    JzaOutArchBin(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, std::streambuf* buffer)
        : JzaOPrimImplBinary<JzaOutArchBin<IdT>, IdT>(buffer), mqArchInfo(info) {
        JPR_FA(mqArchInfo != 0, "null Type Info found");
    }
    virtual ~JzaOutArchBin() = default;
    JzaOutArchBin(const JzaOutArchBin&) = delete;
    JzaOutArchBin& operator=(const JzaOutArchBin&) = delete;

    virtual void toStream(std::ostream&) const {}

    const Registry& refTypeInfo() const { return mqArchInfo->refWriterTypeInfo(); }

    // 0 for a set pointer; an empty one is refused.
    template <class T>
    int checkPointer(T* const& pT) {
        JPR_NA(pT!=0, "outbound archive cannot serialize NULL pointer.\n");
        return 0;
    }

    template <class T>
    void streamHeader4IntrusiveClass(const T&, const unsigned int) {
        this->stream_header(JzaTTraits<std::remove_cv_t<T>, IdT>::srefStaticTID());
    }

    template <class T>
    JzaOutArchBin& operator&(T& item) {
        jzaItem(*this, item, 0);
        return *this;
    }

private:
    std::shared_ptr<JzaArchBinInfo<IdT>> mqArchInfo;
};

template <class IdT>
class JzaInArchBin : public JzaIPrimImplBinary<JzaInArchBin<IdT>, IdT> {
public:
    using TypeIdType = IdT;
    using Registry = JzaTypeInfo<JzaInArchBin>;
    static constexpr bool is_saving = false;
    static constexpr bool is_loading = true;

    JzaInArchBin(const std::shared_ptr<JzaArchBinInfo<IdT>>& info, std::streambuf* buffer)
        : JzaIPrimImplBinary<JzaInArchBin<IdT>, IdT>(buffer), mqArchInfo(info) {
        JPR_FA(mqArchInfo != 0, "null Type Info found");
    }
    virtual ~JzaInArchBin() = default;
    JzaInArchBin(const JzaInArchBin&) = delete;
    JzaInArchBin& operator=(const JzaInArchBin&) = delete;

    virtual void toStream(std::ostream&) const {}

    const Registry& refTypeInfo() const { return mqArchInfo->refReaderTypeInfo(); }

    // A new object made from the class header ahead, checked to be a T.
    template <class T>
    struct Created {
        T* obj;                                           // the object as a T
        void* raw;                                        // the object as made
        std::shared_ptr<ExtTypeInfo<JzaInArchBin>> entry;  // the class that made it
    };

    // Peeks the class header, makes a default object of the class it names
    // and checks that it is a T; anything else is destroyed and refused.
    template <class T>
    Created<T> newFromHeader() {
        using TypeID = IdT;
        unsigned char hdr[sizeof(TypeID)];
        const std::size_t scnt = this->getn(hdr, sizeof(hdr));
        JPR_NA(scnt == sizeof(TypeID), "insufficient input size for class header: %d.\n", scnt);
        for (std::size_t i = 0; i < scnt; ++i) {
            const bool putBack = !std::streambuf::traits_type::eq_int_type(this->mpStmBuf->sungetc(),
                                                                           std::streambuf::traits_type::eof());
            JPR_NA(putBack, "cannot step back over the class header");
        }
        const TypeID id = this->ntwk2host(hdr);
        const Registry& registry = refTypeInfo();
        void* raw = registry.newTypeObj(id);
        Created<T> made{nullptr, raw, registry.lookup_HTI(id)};
        void* asT = raw;
        if (!jzaUpcast(typeid(T), made.entry->refCppType(), asT)) {
            made.entry->deleteObj(raw);
            jzaRefuseClass(id, typeid(T));
        }
        made.obj = static_cast<T*>(asT);
        return made;
    }

    // 0 when the pointer holds an object already (nothing is read); else 1
    // after it has been given a new object of the class named on the stream.
    // The caller owns that object and deletes it through T*.
    template <class T>
    int checkPointer(T*& pT) {
        if (pT) return 0;
        pT = newFromHeader<T>().obj;
        return 1;
    }

    template <class T>
    void streamHeader4IntrusiveClass(const T&, const unsigned int) {
        this->stream_header(JzaTTraits<std::remove_cv_t<T>, IdT>::srefStaticTID());
    }

    template <class T>
    JzaInArchBin& operator&(T& item) {
        jzaItem(*this, item, 0);
        return *this;
    }

private:
    [[noreturn]] static void jzaRefuseClass(IdT id, const std::type_info& expected);

    std::shared_ptr<JzaArchBinInfo<IdT>> mqArchInfo;
};

// Logs and throws the refusal of an object whose class is not the expected one.
[[noreturn]] void jzaRefuseUnexpectedClass(std::uint64_t id, const std::type_info& expected, const char* sourceFile,
                                           int line);

template <class IdT>
void JzaInArchBin<IdT>::jzaRefuseClass(IdT id, const std::type_info& expected) {
    jzaRefuseUnexpectedClass(id, expected, __FILE__, __LINE__);
}

// ---------------------------------------------------------------------------
// Objects

// By reference: the class header, then the class's serialize member.
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, T& obj, const unsigned int version) {
    ar.streamHeader4IntrusiveClass(obj, version);
    JzaArchAccess::callSerialize(ar, const_cast<std::remove_cv_t<T>&>(obj), version);
}
template <class IdT, class T>
void gfSerialize(JzaInArchBin<IdT>& ar, T& obj, const unsigned int version) {
    static_assert(!std::is_const_v<T>, "cannot read into a const object");
    ar.streamHeader4IntrusiveClass(obj, version);
    JzaArchAccess::callSerialize(ar, obj, version);
}

// A string as an object (id 32) is a plain string item.
template <class IdT>
void gfSerialize(JzaOutArchBin<IdT>& ar, const std::string& text, const unsigned int version) {
    ar.serialize4string(text, version);
}
template <class IdT>
void gfSerialize(JzaOutArchBin<IdT>& ar, std::string& text, const unsigned int version) {
    ar.serialize4string(text, version);
}
template <class IdT>
void gfSerialize(JzaInArchBin<IdT>& ar, std::string& text, const unsigned int version) {
    ar.serialize4string(text, version);
}

// Through a pointer: the object as its most-derived class. Nothing marks the
// pointer itself; an empty pointer cannot be written.
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, T* const& pointer, const unsigned int) {
    T* raw = pointer;
    JzaArchTypeDispatch::ser_pointer_type::invoke(ar, raw);
}
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, T*& pointer, const unsigned int version) {
    gfSerialize(ar, static_cast<T* const&>(pointer), version);
}
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, const std::shared_ptr<T>& pointer, const unsigned int) {
    T* raw = pointer.get();
    if (!raw) ar.checkPointer(raw);
    JzaArchTypeDispatch::ser_pointer_type::invoke(ar, raw);
}
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, std::shared_ptr<T>& pointer, const unsigned int version) {
    gfSerialize(ar, static_cast<const std::shared_ptr<T>&>(pointer), version);
}

// Into a raw pointer: an empty one receives a new object, which the caller owns.
template <class IdT, class T>
void gfSerialize(JzaInArchBin<IdT>& ar, T*& pointer, const unsigned int) {
    static_assert(!std::is_const_v<T>, "read into a shared pointer to const, which gets a new object");
    JzaArchTypeDispatch::ser_pointer_type::invoke(ar, pointer);
}

// Into a shared pointer: an object it holds already is read in place. A new
// object is owned by a local pointer while its fields are read and handed to
// the destination only once they all were, so a refused read leaves the
// destination as it was. A pointer to const always gets a new object: what it
// held may be shared as immutable (a HIT, the process-wide zero key) and is
// never written through.
template <class IdT, class T>
void gfSerialize(JzaInArchBin<IdT>& ar, std::shared_ptr<T>& pointer, const unsigned int) {
    using M = std::remove_const_t<T>;
    M* raw = std::is_const_v<T> ? nullptr : const_cast<M*>(pointer.get());
    if (raw) {
        JzaArchTypeDispatch::ser_pointer_type::invoke(ar, raw);
        return;
    }
    auto made = ar.template newFromHeader<M>();
    auto entry = made.entry;
    void* const object = made.raw;
    // Released as the class that made it, whatever T's destructor is.
    std::shared_ptr<T> fresh(made.obj, [entry, object](T*) { entry->deleteObj(object); });
    raw = made.obj;
    JzaArchTypeDispatch::ser_pointer_type::invoke(ar, raw);
    pointer = std::move(fresh);
}

// One item of any supported type (see the map at the top).
template <class Archive, class V>
void jzaItem(Archive& ar, V& item, const unsigned int version) {
    using D = std::remove_cv_t<V>;
    if constexpr (JzaPrimKind<D>::known) {
        ar.executePrim(item);
    } else if constexpr (std::is_same_v<D, std::string>) {
        ar.serialize4string(item, version);
    } else if constexpr (jza_detail::IsVector<D>::value) {
        static_assert(!std::is_same_v<D, std::vector<bool>>, "std::vector<bool> has no archive form");
        ar.serialize4Container(ar, JZA_KIND_VECTOR, item, version);
    } else if constexpr (jza_detail::IsList<D>::value) {
        ar.serialize4Container(ar, JZA_KIND_LIST, item, version);
    } else if constexpr (std::is_array_v<D> || jza_detail::IsStdArray<D>::value) {
        JzaArchTypeDispatch::ser_array_type::invoke(ar, item);
    } else {
        static_assert(!std::is_arithmetic_v<D> && !std::is_enum_v<D>,
                      "no archive kind for this type: use a fixed-width integer");
        gfSerialize(ar, item, version);
    }
}

}  // namespace jelvan
