// The registry pair: registration results, look-ups, names and dynamic ids.
#include <gtest/gtest.h>

#include <string>

#include "s11n_test_util.h"

using namespace jelvan;
using namespace s11ntest;
using jelvan::testsupport::JprLogCapture;

namespace {

// Same registered name as TMsgI, other id.
class TSameName {
public:
    virtual ~TSameName() = default;
    static const std::uint8_t& staticTypeID() {
        static const std::uint8_t id = 90;
        return id;
    }
    static const std::string& srefClassName() { return TMsgI::srefClassName(); }
    template <class A>
    void serialize(A&, const unsigned int) {}
};

// Same id as TMsgI, other name.
class TSameId {
public:
    virtual ~TSameId() = default;
    static const std::uint8_t& staticTypeID() { return TMsgI::staticTypeID(); }
    static const std::string& srefClassName() {
        static const std::string n("TSameId Class");
        return n;
    }
    template <class A>
    void serialize(A&, const unsigned int) {}
};

template <class IdT>
class Registry : public ::testing::Test {};
using Widths = ::testing::Types<std::uint8_t, std::uint64_t>;
TYPED_TEST_SUITE(Registry, Widths);

TYPED_TEST(Registry, RegistrationResults) {
    using IdT = TypeParam;
    auto info = JzaArchBinInfo<IdT>::create();
    EXPECT_EQ(info->template registerSerableClass<TMsgI>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TMsgI>(), -1);
    // Both keys must be free. Here the id 90 is new but the name is taken; in the next line the
    // name is new but the id 80 is taken.
    EXPECT_EQ(info->template registerSerableClass<TSameName>(), -1);
    EXPECT_EQ(info->template registerSerableClass<TSameId>(), -1);
    EXPECT_EQ(info->refReaderTypeInfo().size(), 1u);
    EXPECT_EQ(info->refWriterTypeInfo().size(), 1u);
    // The entry kept is the first one.
    EXPECT_EQ(info->refReaderTypeInfo().lookup_HTI(80)->refTypeName(), "TMsgI Class");

    // Only the reader holds it: -1, and the writer still gets it.
    EXPECT_EQ(info->refReaderTypeInfo().template registerType<TUpdateStatus>(), 0);
    // The class is offered to both sides whatever the reader says: a refusal by the reader gives
    // -1, one by the writer alone -2. Since -1 also stands for a refusal by both, as in the second
    // TMsgI registration, it does not tell whether the writer took the class.
    EXPECT_EQ(info->template registerSerableClass<TUpdateStatus>(), -1);
    EXPECT_TRUE(info->refWriterTypeInfo().lookup_HTI(156));
    // Only the writer holds it: -2, and the reader gets it.
    EXPECT_EQ(info->refWriterTypeInfo().template registerType<TOther>(), 0);
    EXPECT_EQ(info->template registerSerableClass<TOther>(), -2);
    EXPECT_TRUE(info->refReaderTypeInfo().lookup_HTI(200));
}

TYPED_TEST(Registry, LookupsAndMisses) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    const auto& reader = info->refReaderTypeInfo();

    const auto& carrier = reader.lookup_HTI(157);
    ASSERT_TRUE(carrier);
    EXPECT_EQ(carrier->refTypeId(), 157u);
    EXPECT_EQ(carrier->refTypeName(), "TCarrier Class");
    EXPECT_EQ(reader.lookup_HTI_byName("TMsgI Class")->refTypeId(), 80u);
    // This entry and the string's go by the run-time name of the class, not by a text such as
    // "TCarrier Class".
    EXPECT_EQ(reader.lookup_HTI(156)->refTypeName(), (JzaTTraits<TUpdateStatus, IdT>::srefStaticTNAME()));
    EXPECT_EQ(reader.lookup_HTI(32)->refTypeName(), (JzaTTraits<std::string, IdT>::srefStaticTNAME()));

    // Misses log nothing and always hand back the same empty pointer.
    EXPECT_FALSE(reader.lookup_HTI(0));
    EXPECT_FALSE(reader.lookup_HTI(240));
    // Addresses are compared because lookup_HTI returns a reference: a miss, too, must refer to
    // something that outlives the call.
    EXPECT_EQ(&reader.lookup_HTI(0), &reader.lookup_HTI(241));
    EXPECT_EQ(&reader.lookup_HTI(0), &ExtTypeInfo<JzaInArchBin<IdT>>::srefNullPtr());
    EXPECT_FALSE(reader.lookup_HTI_byName("nothing"));
    EXPECT_FALSE(log.contains("typeinfo not found"));

    // Unlike the look-ups above, name2id logs a miss; it then returns 0, which stands for no id.
    EXPECT_EQ(reader.name2id("TCarrier Class"), 157u);
    EXPECT_EQ(reader.name2id("no such class"), 0u);
    EXPECT_EQ(log.count("typeinfo not found : no such class"), 1u);
}

TYPED_TEST(Registry, NewTypeObj) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    const auto& reader = info->refReaderTypeInfo();
    void* raw = reader.newTypeObj(156);
    ASSERT_NE(raw, nullptr);
    // A void pointer carries no type, so the cast must name exactly the class of id 156. For the
    // same reason the object is deleted through the entry of that id and not with a plain delete.
    EXPECT_EQ(static_cast<TUpdateStatus*>(raw)->mState, 0);
    reader.lookup_HTI(156)->deleteObj(raw);

    try {
        // lookup_HTI answers an unknown id with an empty pointer, but making an object of one
        // throws and logs.
        reader.newTypeObj(77);
        ADD_FAILURE() << "made an object of an unknown id";
    } catch (const JpcException& e) {
        EXPECT_STREQ(e.what(), "typeinfo not found");
    }
    EXPECT_TRUE(log.contains("typeinfo not found"));
}

TYPED_TEST(Registry, DynamicIds) {
    using IdT = TypeParam;
    JprLogCapture log;
    auto info = busPair<IdT>();
    const auto& writer = info->refWriterTypeInfo();

    TDoneEvent event;
    const TF2BBase& asBase = event;
    // The object decides, not the type of the reference: TDoneEvent has 180, its base 176.
    EXPECT_EQ((JzaTTraits<TF2BBase, IdT>::srefDynamicTID(asBase, writer)), 180u);
    TCarrier carrier;
    const TMsgI& asMsg = carrier;
    EXPECT_EQ((JzaTTraits<TMsgI, IdT>::srefDynamicTID(asMsg, writer)), 157u);
    EXPECT_EQ((JzaTTraits<TCarrier, IdT>::srefStaticTID()), 157u);
    std::string text;
    EXPECT_EQ((JzaTTraits<std::string, IdT>::srefDynamicTID(text, writer)), 32u);

    // A derived class that is not registered has no id of its own.
    TUnregistered stray;
    const TUpdateStatus& asStatus = stray;
    // The result is 0 and not 156: with the base's id the object would be written as a plain
    // TUpdateStatus and read back as one. The writer turns this 0 into a refusal.
    EXPECT_EQ((JzaTTraits<TUpdateStatus, IdT>::srefDynamicTID(asStatus, writer)), 0u);
    EXPECT_TRUE(log.contains("typeinfo not found : " + (JzaTTraits<TUnregistered, IdT>::srefStaticTNAME())));
}

TEST(RegistryNames, RunTimeNamesAreDistinctPerClass) {
    EXPECT_NE((JzaTTraits<TF2BBase, std::uint8_t>::srefStaticTNAME()),
              (JzaTTraits<TDoneEvent, std::uint8_t>::srefStaticTNAME()));
    // The addresses are equal, so repeated calls hand out the same string object and a caller may
    // keep the reference.
    EXPECT_EQ((&JzaTTraits<TF2BBase, std::uint8_t>::srefStaticTNAME()),
              (&JzaTTraits<TF2BBase, std::uint8_t>::srefStaticTNAME()));
    EXPECT_FALSE((JzaTTraits<TF2BBase, std::uint8_t>::srefStaticTNAME()).empty());
}

}  // namespace
