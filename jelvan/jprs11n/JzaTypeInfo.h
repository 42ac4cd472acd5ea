#pragma once
// The type registry of the binary archives.
//
// A registry maps a type id and a registered name to an entry that can write
// or read an object of one class and make a default object of it. Registries
// come in pairs (JzaArchBinInfo): one for the reader and one for the writer of
// one id width. There is no process-wide registry: each owner makes its pair,
// registers what it carries with registerSerableClass<T>() and only then
// builds archives on it; afterwards the pair is only read, so it takes no lock.
//
// A class describes itself in one of two ways:
//  - self-describing: static staticTypeID() and srefClassName(), and, when it
//    is reached through pointers, a virtual dynamicTypeID();
//  - by traits: a specialisation of JzaTTraits, usually
//      template <class IdT> struct JzaTTraits<Foo, IdT> : JzaPlainTraits<Foo, IdT, 48> {};
//    Such a class is registered under its run-time type name and must be
//    polymorphic when it is reached through a pointer to a base.
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>

#include "JpcException.h"
#include "JprLog.h"
#include "JzaConstants.h"

namespace jelvan {

template <class IdT>
class JzaOutArchBin;
template <class IdT>
class JzaInArchBin;

// The id type of an archive class.
template <class Archive>
struct JzaArchIdType;
template <class IdT>
struct JzaArchIdType<JzaOutArchBin<IdT>> {
    using type = IdT;
};
template <class IdT>
struct JzaArchIdType<JzaInArchBin<IdT>> {
    using type = IdT;
};

// The run-time type name under which traits-described classes are registered:
// the platform's (mangled) name, unique per class. It never leaves the process.
std::string_view jzaRttiName(const std::type_info& type);
// The source-level name of a class, for log lines only.
std::string jzaReadableName(const std::type_info& type);

// Converts obj, the address of an object whose exact class is `source`, into
// the address of its `target` part. False when `source` is not `target` and
// has no unambiguous public base `target`; obj is then unchanged.
bool jzaUpcast(const std::type_info& target, const std::type_info& source, void*& obj);

// The library's one way to reach the default constructor and the serialize
// member of a class, which may keep them private and befriend this class.
class JzaArchAccess {
public:
    template <class T>
    static T* callDefaultCtor() {
        return new T();
    }
    template <class Archive, class T>
    static void callSerialize(Archive& ar, T& obj, const unsigned int version) {
        obj.serialize(ar, version);
    }
};

template <class T, class = void>
struct JzaIsIntrusive : std::false_type {};
template <class T>
struct JzaIsIntrusive<T, std::void_t<decltype(T::staticTypeID())>> : std::true_type {};

template <class T, class = void>
struct JzaHasDynamicTID : std::false_type {};
template <class T>
struct JzaHasDynamicTID<T, std::void_t<decltype(std::declval<const T&>().dynamicTypeID())>> : std::true_type {};

// The static facts of class T in the id width IdT. The primary template serves
// self-describing classes; other classes specialise it (JzaPlainTraits).
template <class T, class IdT>
struct JzaTTraits {
    static_assert(JzaIsIntrusive<T>::value,
                  "a class without staticTypeID() needs a JzaTTraits specialisation");

    static const IdT& srefStaticTID() {
        static const IdT id = static_cast<IdT>(T::staticTypeID());
        return id;
    }
    static const std::string& srefStaticTNAME() {
        static const std::string name(jzaRttiName(typeid(T)));
        return name;
    }
    // Self-describing classes are registered under their class name.
    static const std::string& srefRegName() { return T::srefClassName(); }
    template <class Registry>
    static IdT srefDynamicTID(const T& obj, const Registry&) {
        if constexpr (JzaHasDynamicTID<T>::value) {
            return static_cast<IdT>(obj.dynamicTypeID());
        } else {
            return srefStaticTID();
        }
    }
};

// Traits of a class described from outside: its type id is the constant Id,
// its registered name is its run-time type name, and an object's dynamic id is
// what the registry holds under the run-time name of its most-derived class.
template <class T, class IdT, std::uint64_t Id>
struct JzaPlainTraits {
    static_assert(Id != 0 && Id <= std::numeric_limits<IdT>::max(), "type id does not fit the id width");

    static const IdT& srefStaticTID() {
        static const IdT id = static_cast<IdT>(Id);
        return id;
    }
    static const std::string& srefStaticTNAME() {
        static const std::string name(jzaRttiName(typeid(T)));
        return name;
    }
    static const std::string& srefRegName() { return srefStaticTNAME(); }
    template <class Registry>
    static IdT srefDynamicTID(const T& obj, const Registry& registry) {
        return registry.name2id(jzaRttiName(typeid(obj)));
    }
};

// A string reached through a pointer: id 32, written as a primitive string.
template <class IdT>
struct JzaTTraits<std::string, IdT> : JzaPlainTraits<std::string, IdT, JZA_TID_STRING> {};

// Forward declarations of the object entry points (JzaArchBinary.h).
template <class IdT, class T>
void gfSerialize(JzaOutArchBin<IdT>& ar, T& obj, const unsigned int version);
template <class IdT, class T>
void gfSerialize(JzaInArchBin<IdT>& ar, T& obj, const unsigned int version);

// One registry entry: the id and name of one class and what the archive needs
// to handle an object of it given only its address.
template <class Archive>
class ExtTypeInfo {
public:
    using TypeIdType = typename JzaArchIdType<Archive>::type;

    virtual ~ExtTypeInfo() = default;
    ExtTypeInfo(const ExtTypeInfo&) = delete;
    ExtTypeInfo& operator=(const ExtTypeInfo&) = delete;

    const TypeIdType& refTypeId() const { return mTypeId; }
    const std::string& refTypeName() const { return mTypeName; }

    // Writes or reads the object at obj, which is of this entry's class.
    virtual void doSerialize(Archive& ar, void* obj) const = 0;
    // A new default object of this entry's class; the caller owns it and
    // releases it with deleteObj.
    virtual void* newDefaultObj() const = 0;
    virtual void deleteObj(void* obj) const = 0;
    // The C++ class of this entry, for the is-a checks of the reader.
    virtual const std::type_info& refCppType() const = 0;

    // What every look-up returns on a miss: one empty pointer, never freed.
    static const std::shared_ptr<ExtTypeInfo>& srefNullPtr() {
        static const std::shared_ptr<ExtTypeInfo>* const plsqNull = new std::shared_ptr<ExtTypeInfo>();
        JPR_FA(plsqNull!=0, "anti-compiler-optimization new() failed.\n");
        return *plsqNull;
    }

protected:
    ExtTypeInfo(TypeIdType id, const std::string& name) : mTypeId(id), mTypeName(name) {}

private:
    const TypeIdType mTypeId;
    const std::string mTypeName;
};

template <class Archive, class T>
class ExtTypeInfoD final : public ExtTypeInfo<Archive> {
public:
    using TypeIdType = typename ExtTypeInfo<Archive>::TypeIdType;

    static std::shared_ptr<ExtTypeInfo<Archive>> create(TypeIdType id, const std::string& name) {
        return std::shared_ptr<ExtTypeInfo<Archive>>(new ExtTypeInfoD(id, name));
    }

    void doSerialize(Archive& ar, void* obj) const override {
        gfSerialize(ar, *static_cast<T*>(obj), 0);
    }
    void* newDefaultObj() const override { return JzaArchAccess::callDefaultCtor<T>(); }
    void deleteObj(void* obj) const override { delete static_cast<T*>(obj); }
    const std::type_info& refCppType() const override { return typeid(T); }

private:
    ExtTypeInfoD(TypeIdType id, const std::string& name) : ExtTypeInfo<Archive>(id, name) {}
};

// The address of obj's part of class `want`, starting from its most-derived
// object; null when obj has no such part.
template <class T>
void* jzaAddressAs(T& obj, const std::type_info& want) {
    using M = std::remove_cv_t<T>;
    M& o = const_cast<M&>(obj);
    if constexpr (std::is_polymorphic_v<M>) {
        void* most = dynamic_cast<void*>(&o);
        const std::type_info& dyn = typeid(o);
        if (dyn == want) return most;
        return jzaUpcast(want, dyn, most) ? most : nullptr;
    } else {
        void* p = &o;
        if (typeid(M) == want) return p;
        return jzaUpcast(want, typeid(M), p) ? p : nullptr;
    }
}

// One registry: entries by type id and by registered name, both unique.
template <class Archive>
class JzaTypeInfo {
public:
    using TypeIdType = typename JzaArchIdType<Archive>::type;
    using Entry = ExtTypeInfo<Archive>;
    using EntryPtr = std::shared_ptr<Entry>;

    JzaTypeInfo() = default;
    virtual ~JzaTypeInfo() = default;
    JzaTypeInfo(const JzaTypeInfo&) = delete;
    JzaTypeInfo& operator=(const JzaTypeInfo&) = delete;

    // 0 added; -1 an entry with T's id or T's name is there already.
    template <class T>
    int registerType() {
        const TypeIdType& id = JzaTTraits<T, TypeIdType>::srefStaticTID();
        const std::string& name = JzaTTraits<T, TypeIdType>::srefRegName();
        EntryPtr qTInfo = ExtTypeInfoD<Archive, T>::create(id, name);
        JPR_FA(qTInfo!=0, "out of memory (0x%X)", id);
        if (mById.count(id) != 0 || mByName.count(name) != 0) return -1;
        mById.emplace(id, qTInfo);
        mByName.emplace(name, qTInfo);
        return 0;
    }

    const EntryPtr& lookup_HTI(TypeIdType id) const {
        const auto it = mById.find(id);
        return it == mById.end() ? Entry::srefNullPtr() : it->second;
    }
    const EntryPtr& lookup_HTI_byName(std::string_view name) const {
        const auto it = mByName.find(name);
        return it == mByName.end() ? Entry::srefNullPtr() : it->second;
    }
    // The id registered under name, or 0 after a warning.
    const TypeIdType& name2id(std::string_view name) const {
        static const TypeIdType zero = 0;
        const auto it = mByName.find(name);
        if (it == mByName.end()) {
            JLOG_WARNING("typeinfo not found : %s", name);
            return zero;
        }
        return it->second->refTypeId();
    }
    // A new default object of the class registered under id; the caller owns
    // it. An unknown id throws JpcException "typeinfo not found".
    void* newTypeObj(TypeIdType id) const {
        const EntryPtr& entry = lookup_HTI(id);
        if (!entry) {
            JLOG_WARNING("typeinfo not found");
            throw JpcException(__FILE__, __LINE__, "typeinfo not found");
        }
        return entry->newDefaultObj();
    }

    // Writes or reads obj through the entry of its dynamic type id.
    template <class T>
    void polymorphicInvoke(Archive& ar, T& obj) const {
        using M = std::remove_cv_t<T>;
        const TypeIdType id = JzaTTraits<M, TypeIdType>::srefDynamicTID(obj, *this);
        const EntryPtr& rqTInfo = lookup_HTI(id);
        JPR_FA(rqTInfo!=0, "Serialized type not found: dynamic TypeID=0x%X", id);
        // A self-describing class could answer an id that belongs to an
        // unrelated class; never hand such an object to that class's code.
        void* const address = jzaAddressAs(obj, rqTInfo->refCppType());
        JPR_FA(address != nullptr, "object of class %s is not of type id 0x%X", jzaReadableName(typeid(obj)), id);
        rqTInfo->doSerialize(ar, address);
    }

    std::size_t size() const { return mById.size(); }

private:
    std::map<TypeIdType, EntryPtr> mById;
    std::map<std::string, EntryPtr, std::less<>> mByName;
};

// The registry pair of one id width, shared by its owner and every archive
// built on it.
template <class IdT>
class JzaArchBinInfo {
public:
    using TypeIdType = IdT;
    using ReaderRegistry = JzaTypeInfo<JzaInArchBin<IdT>>;
    using WriterRegistry = JzaTypeInfo<JzaOutArchBin<IdT>>;

    static std::shared_ptr<JzaArchBinInfo> create() { return std::shared_ptr<JzaArchBinInfo>(new JzaArchBinInfo()); }

    virtual ~JzaArchBinInfo() = default;
    JzaArchBinInfo(const JzaArchBinInfo&) = delete;
    JzaArchBinInfo& operator=(const JzaArchBinInfo&) = delete;

    // 0 registered in both; -1 the reader registry refused T; -2 only the
    // writer registry refused it. Both are always tried.
    template <class T>
    int registerSerableClass() {
        const int r = mReader.template registerType<T>();
        const int w = mWriter.template registerType<T>();
        if (r != 0) return -1;
        if (w != 0) return -2;
        return 0;
    }

    virtual void toStream(std::ostream&) const {}

    const ReaderRegistry& refReaderTypeInfo() const { return mReader; }
    const WriterRegistry& refWriterTypeInfo() const { return mWriter; }
    ReaderRegistry& refReaderTypeInfo() { return mReader; }
    WriterRegistry& refWriterTypeInfo() { return mWriter; }

private:
    JzaArchBinInfo() = default;

    // Destroyed in reverse: the writer registry first, then the reader's.
    ReaderRegistry mReader;
    WriterRegistry mWriter;
};

}  // namespace jelvan
