/*
 * Checks a container that gathers processor register records, consumer ids and packages and turns
 * them into one list of id-tagged word packages. The helpers build a container with known
 * contents, and the tests compare GetSize, the return value of BuildReservedPackages and the
 * packed words with sizes worked out by hand. Other tests cover what is carried by copying, what
 * each discard clears, and which register names a processor type loads. Many checks rely on
 * positions: the image map package with an address goes into Packages first, and later code reads
 * it back as Packages[0].
 */
#include "imagetools/erd/extended_reserved_data.h"

#include <gtest/gtest.h>

#include "imagetools/erd/gpp_initialization.h"
#include "imagetools/erd/image_maps.h"
#include "imagetools/erd/single_record_packages.h"
#include "package_words_helper.h"
#include "pretending_package.h"

namespace extended_reserved_data_test {

using erdtest::Words;

// Makes a consumer id with its pid list. An empty list is allowed and still packs as the id
// followed by a pid count of 0.
std::unique_ptr<CConsumerID> Consumer(const std::string& cid, std::vector<std::string> pids)
{
    auto consumer = std::make_unique<CConsumerID>();
    consumer->SetCID(cid);
    consumer->GetPIDList() = std::move(pids);
    return consumer;
}

// Makes an image map package with one map in which only the id and the low flash address are set.
// The address is text, so a test can pass hex, decimal or a value wider than 32 bits. In the
// packed words it lands at index 3, after the map count, the id and the type.
std::unique_ptr<CImageMaps> MapsAt(const std::string& address)
{
    auto maps = std::make_unique<CImageMaps>();
    auto map = std::make_unique<CImageMapInfo>();
    map->SetFieldValue(CImageMapInfo::kImageId, "0x54494D31");
    map->SetFieldValue(CImageMapInfo::kFlashAddressLo, address);
    maps->GetMapList().push_back(std::move(map));
    return maps;
}

// Returns the first package with this id, or null. The pointer belongs to the list and is good
// only while the list keeps that package. FullContainer gives two image map packages, so the order
// in the list decides which one is found.
const CReservedPackageData* FindPackage(const ReservedPackageList& packages, const std::string& id)
{
    for (const auto& package : packages) {
        if (package->GetPackageId() == id)
            return package.get();
    }
    return nullptr;
}

// A container that holds something of every kind: core records, two
// consumer ids, an image map and one package of every type the factory makes.
CExtendedReservedData FullContainer()
{
    CExtendedReservedData erd("VESTAE");
    erd.AddClockEnableRecord({3, 0x11});
    erd.AddClockEnableRecord({0, 0x22});
    erd.AddDdrTimingRecord({41, 7});
    erd.AddOrmondxDdrCustomRecord({1, 2});
    erd.ConsumerIds.push_back(Consumer("ABCD", {"GPP1", "DDR1"}));
    erd.ConsumerIds.push_back(Consumer("EFGH", {}));
    // This goes in ahead of the factory's packages, because the loop below adds a second, empty
    // ImageMaps. FindPackage must meet the one with an address first: the empty one packs a single
    // word, and index 3 would lie past its end.
    erd.Packages.push_back(MapsAt("0x00100000"));
    // Every type that stands as a package of its own; consumer ids live in
    // their own list, and the embedded types (GPIO, transfer, script,
    // operations, map entry) only add words to the package that holds them.
    using T = ErdPackageType;
    for (T type : {T::AutoBind, T::EscapeSeq, T::GpioSet, T::Resume, T::ResumeDdr, T::TBRXferSet, T::Uart, T::Usb,
                   T::UsbVendorReq, T::GPPInitialization, T::DDRInitialization, T::VendorDDRInitialization,
                   T::CoreReset, T::TzInitialization, T::Bbmt, T::ImageMaps, T::EscapeSeqV2,
                   T::CustTransferAPInfoSet}) {
        // The check is an EXPECT because a fatal ASSERT can only be used in a function that
        // returns void, and this one returns the container.
        auto erdPackage = CErdBase::CreateByType(static_cast<int>(type));
        EXPECT_NE(erdPackage, nullptr);
        erd.Packages.push_back(std::move(erdPackage));
    }
    return erd;
}

// Adds up the sizes the built packages report for themselves, which gives a total that does not
// depend on the container's own arithmetic.
int SumOfSizes(const ReservedPackageList& packages)
{
    int sum = 0;
    for (const auto& package : packages)
        sum += static_cast<int>(package->GetSize());
    return sum;
}

TEST(ExtendedReservedData, EmptyContainerBuildsNothing)
{
    CExtendedReservedData erd;
    EXPECT_EQ(erd.GetSize(), 0);
    ReservedPackageList packages;
    // With nothing to pack, no package is made, not even one holding a zero count, and building
    // does not mark the container as changed.
    EXPECT_EQ(erd.BuildReservedPackages(packages, 1), 0);
    EXPECT_TRUE(packages.empty());
    EXPECT_FALSE(erd.IsChanged());
}

// GetSize has to foretell the byte count exactly, so three numbers must agree: GetSize before the
// build, the value the build returns, and the sum over the packages made. Both flag values are
// tried because the flag changes the content of a word but must not change a size.
TEST(ExtendedReservedData, BuildsExactlyGetSizeBytes)
{
    for (int flag : {0, 1}) {
        SCOPED_TRACE(flag);
        CExtendedReservedData erd = FullContainer();
        const int size = erd.GetSize();
        ReservedPackageList packages;
        EXPECT_EQ(erd.BuildReservedPackages(packages, flag), size);
        EXPECT_EQ(SumOfSizes(packages), size);
        // CLKE, DDRT and DDRC; CIDP; the map and the 18 other packages.
        EXPECT_EQ(packages.size(), 3u + 1u + 1u + 18u);

        // The package id is four ASCII letters read as one number: 0x43 0x4C 0x4B 0x45 is CLKE.
        const auto* clke = FindPackage(packages, "0x434C4B45");
        ASSERT_NE(clke, nullptr);
        // Each package size includes 8 bytes for its id and size words. Two records of two words
        // make 16 more, so 24 in all. The records stay in the order they were added, 3 before 0,
        // and are not sorted.
        EXPECT_EQ(clke->GetSize(), 24u);
        EXPECT_EQ(Words(*clke), (std::vector<uint32_t>{3, 0x11, 0, 0x22}));

        const auto* cidp = FindPackage(packages, "0x43494450");
        ASSERT_NE(cidp, nullptr);
        // Seven words and the 8 header bytes make 36. The words are the number of consumers, then
        // for each one its id, its pid count and its pids. ABCD gives 0x41424344, 2 and two pids,
        // and EFGH ends the package with a count of 0.
        EXPECT_EQ(cidp->GetSize(), 36u);
        EXPECT_EQ(Words(*cidp),
                  (std::vector<uint32_t>{2, 0x41424344, 2, 0x47505031, 0x44445231, 0x45464748, 0}));

        const auto* imap = FindPackage(packages, "0x494D4150");
        ASSERT_NE(imap, nullptr);
        // With the flag set, the flash address is packed as a number of 512-byte blocks: 0x100000
        // / 0x200 = 0x800. Without it, the byte address is packed unchanged.
        EXPECT_EQ(Words(*imap)[3], flag ? 0x800u : 0x100000u);
        // The container's own map keeps its byte address.
        const auto& own = dynamic_cast<CImageMaps&>(*erd.Packages[0]);
        EXPECT_EQ(own.GetMapList()[0]->GetFieldValues()[CImageMapInfo::kFlashAddressLo], "0x00100000");
        EXPECT_TRUE(erd.IsChanged());
    }
}

// The byte address must be divided by 512 before it is cut to 32 bits. The first case shows why:
// 0xFFFFFFFFFF / 0x200 is 0x7FFFFFFF, which fits, while cutting first would lose the top 8 bits of
// the address. The last case is decimal text, 4096 / 512 = 8.
TEST(ExtendedReservedData, BlockAddressesOfLargeFlashes)
{
    const std::pair<const char*, uint32_t> cases[] = {
        {"0xFFFFFFFFFF", 0x7FFFFFFF},   // the largest 40-bit address
        {"0x20000000200", 0x00000001},  // block 0x100000001 keeps its low 32 bits
        {"4096", 8},
    };
    for (const auto& [address, block] : cases) {
        SCOPED_TRACE(address);
        CExtendedReservedData erd;
        erd.Packages.push_back(MapsAt(address));
        ReservedPackageList packages;
        erd.BuildReservedPackages(packages, 1);
        ASSERT_EQ(packages.size(), 1u);
        EXPECT_EQ(Words(*packages[0])[3], block);
    }
}

// The plain and the Ormondx custom records are kept in separate lists but share the package id
// 0x44445243, DDRC. They are not merged: each list gives its own package of 8 header bytes and one
// two-word record, 16 + 16 = 32, with the plain list first. A lookup by id alone therefore finds
// only the plain one.
TEST(ExtendedReservedData, BothDdrCustomListsGiveTwoPackages)
{
    CExtendedReservedData erd;
    erd.AddDdrCustomRecord({1, 1});
    erd.AddOrmondxDdrCustomRecord({2, 2});
    ReservedPackageList packages;
    EXPECT_EQ(erd.BuildReservedPackages(packages, 0), 32);
    ASSERT_EQ(packages.size(), 2u);
    EXPECT_EQ(packages[0]->GetPackageId(), "0x44445243");
    EXPECT_EQ(packages[1]->GetPackageId(), "0x44445243");
    EXPECT_EQ(Words(*packages[1]), (std::vector<uint32_t>{2, 2}));
}

TEST(ExtendedReservedData, CopiesAreDeepAndKeepEveryPackage)
{
    CExtendedReservedData source = FullContainer();
    source.SetImageMapsChanged(true);
    // FullContainer already holds a Resume package, so this is a second one of the same type. A
    // copy that kept one package per type would come out short. It is also the last package, which
    // lets the checks below reach it through back().
    source.Packages.push_back(std::make_unique<CResume>());
    CExtendedReservedData copy(source);
    EXPECT_EQ(copy.GetSize(), source.GetSize());
    EXPECT_EQ(copy.Packages.size(), source.Packages.size());
    EXPECT_EQ(copy.GetProcessorType(), "VESTAE");
    EXPECT_TRUE(copy.IsImageMapsChanged());
    EXPECT_EQ(copy.TrustZoneRegidNames, source.TrustZoneRegidNames);

    // From here each kind of content is changed in the copy only: a record, a package field, a map
    // nested inside a package, a pid list and a name list. The source must show its old values
    // afterwards, so sharing at any of these levels would fail.
    copy.ClockEnableList[0].Value = 0x99;
    copy.Packages.back()->SetFieldValue(0, "0x1234");
    dynamic_cast<CImageMaps&>(*copy.Packages[0]).GetMapList()[0]->SetFieldValue(0, "0x0");
    copy.ConsumerIds[0]->GetPIDList().clear();
    copy.ClockNames.clear();
    EXPECT_EQ(source.ClockEnableList[0].Value, 0x11u);
    EXPECT_EQ(source.Packages.back()->GetFieldValues()[0], "0");
    EXPECT_EQ(dynamic_cast<CImageMaps&>(*source.Packages[0]).GetMapList()[0]->GetFieldValues()[0], "0x54494D31");
    EXPECT_EQ(source.ConsumerIds[0]->GetPIDList().size(), 2u);
    EXPECT_EQ(source.ClockNames.size(), 2u);

    // The target starts with a record and a processor type that differ from the source's.
    // Assignment must replace them and not merge: the op mode record and the op mode names are
    // both gone afterwards.
    CExtendedReservedData assigned("VESTAA");
    assigned.AddOpModeRecord({0, 1});
    assigned = source;
    EXPECT_TRUE(assigned.OpModeList.empty());
    EXPECT_TRUE(assigned.OpModeNames.empty());
    EXPECT_EQ(assigned.GetSize(), source.GetSize());
    EXPECT_EQ(assigned.Packages.size(), source.Packages.size());

    // Assigning a container to itself must keep its contents. An assignment that emptied the
    // target before copying would lose them here.
    CExtendedReservedData& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.GetSize(), source.GetSize());
}

// Runs SetProcessorType over known, oddly spelled and unknown names. Letter case does not matter,
// but the whole name must match, so VESTAE with a trailing space is refused. The result alone does
// not say whether names were loaded: VESTABx succeeds with empty lists, and the empty name
// succeeds with SDRAM names but no clock names.
TEST(ExtendedReservedData, LoadRegisterNamesPerProcessorFamily)
{
    struct Case {
        const char* processor;
        bool result;
        const char* firstClock;  // "" when no clock names load
        size_t sdramSpec;
        const char* firstRegid;
    };
    const Case cases[] = {
        {"VESTAE", true, "SLK2_CLOCK_ID_MCU", 81, "SLK2_TZSELECT_ID"},
        {"vestae", true, "SLK2_CLOCK_ID_MCU", 81, "SLK2_TZSELECT_ID"},
        {"VESTAK", true, "SLK2_CLOCK_ID_MCU", 81, "SLK2_TZSELECT_ID"},
        {"Tirano", true, "SLK2_CLOCK_ID_MCU", 81, "SLK3_TZSELECT_ID"},
        {"ALDER_LTE", true, "SLK2_CLOCK_ID_MCU", 81, "SLK3_TZSELECT_ID"},
        {"ORMONDX", true, "KEFIR_CLOCK_ID_MCU", 81, ""},
        {"vestahx", true, "KEFIR_CLOCK_ID_MCU", 81, ""},
        {"VESTAA", true, "STRINGIZE(field_enum)", 81, ""},
        {"LUMEN1", true, "STRINGIZE(field_enum)", 81, ""},
        {"VESTABx", true, "", 0, ""},
        {"VESTAX", false, "", 0, ""},
        {"CASTORS", false, "", 0, ""},
        {"VESTAE ", false, "", 0, ""},
        {"", true, "", 81, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.processor);
        // The constructor has already filled the name lists, so an empty list after the call shows
        // that the old names were dropped, also when the call returns false.
        CExtendedReservedData erd("VESTAE");
        erd.OpModeNames = {"stale"};
        EXPECT_EQ(erd.SetProcessorType(c.processor), c.result);
        // The name is stored exactly as given, without a change of case, and even when it is
        // refused.
        EXPECT_EQ(erd.GetProcessorType(), c.processor);
        EXPECT_EQ(erd.ClockNames.empty() ? "" : erd.ClockNames[0], c.firstClock);
        EXPECT_EQ(erd.SdramSpecNames.size(), c.sdramSpec);
        EXPECT_EQ(erd.MemoryControlNames.size(), c.sdramSpec ? 3u : 0u);
        EXPECT_EQ(erd.TrustZoneRegidNames.empty() ? "" : erd.TrustZoneRegidNames[0], c.firstRegid);
        EXPECT_TRUE(erd.VoltageNames.empty());
        // Whichever family was chosen, the stale entry must be gone: the list is either empty or
        // starts with a newly loaded name.
        EXPECT_TRUE(erd.OpModeNames.empty() || erd.OpModeNames[0] == "STRINGIZE(field_enum)");
    }
}

// The constructor loads one fixed set of names and does not reject an unknown processor. This
// differs from SetProcessorType, which leaves the clock and SDRAM lists empty for a name it
// refuses. Code that needs the names of a certain family has to call SetProcessorType.
TEST(ExtendedReservedData, ConstructorNamesWhateverTheProcessor)
{
    CExtendedReservedData erd("no such processor");
    EXPECT_EQ(erd.ClockNames[0], "KEFIR_CLOCK_ID_MCU");
    EXPECT_EQ(erd.DdrCustomNames.size(), 69u);
    EXPECT_EQ(erd.OrmondxDdrCustomNames.size(), 49u);
    EXPECT_EQ(erd.TrustZoneRegidNames[0], "SLK2_TZSELECT_ID");
    EXPECT_EQ(erd.SdramSpecNames.size(), 81u);
    EXPECT_TRUE(erd.VoltageNames.empty());
    EXPECT_TRUE(erd.OpDivNames.empty());
}

std::unique_ptr<CGPPInitialization> Gpp(const std::string& pid)
{
    auto gpp = std::make_unique<CGPPInitialization>();
    // The text starts after the section's opening line, which goes to ParseText as its second
    // argument.
    std::istringstream in("GPP_PID = " + pid + "\nEnd_GPP\n");
    EXPECT_TRUE(gpp->ParseText(in, "GPP"));
    EXPECT_EQ(gpp->GetPid(), pid);
    return gpp;
}

// RemoveGppPackage takes out the first GPP package and, from each consumer that lists its pid, one
// entry for that pid. It returns the bytes saved, or 0 when there is no such package.
TEST(ExtendedReservedData, RemoveGppPackageTakesTheFirstAndOnePidEach)
{
    CExtendedReservedData erd;
    EXPECT_EQ(erd.RemoveGppPackage(), 0u);

    // A package of another type comes first, so the removal has to search by type and cannot just
    // take the front of the list.
    erd.Packages.push_back(std::make_unique<CUart>());
    erd.Packages.push_back(Gpp("GPP1"));
    erd.Packages.push_back(Gpp("GPP2"));
    erd.ConsumerIds.push_back(Consumer("ABCD", {"GPP1", "DDR1", "GPP1"}));
    erd.ConsumerIds.push_back(Consumer("EFGH", {"DDR1"}));
    erd.ConsumerIds.push_back(Consumer("IJKL", {"GPP1"}));
    // The size is read now because the package is gone after the removal.
    const uint32_t gppSize = erd.Packages[1]->GetSize();
    const int before = erd.GetSize();

    // The extra 8 bytes are two pid words of 4 bytes. ABCD and IJKL each lose one GPP1, and EFGH
    // never listed it. ABCD keeps its second GPP1, and IJKL stays in the list with no pids left.
    EXPECT_EQ(erd.RemoveGppPackage(), gppSize + 8);
    EXPECT_EQ(erd.GetSize(), before - static_cast<int>(gppSize + 8));
    ASSERT_EQ(erd.Packages.size(), 2u);
    EXPECT_EQ(dynamic_cast<CGPPInitialization&>(*erd.Packages[1]).GetPid(), "GPP2");
    EXPECT_EQ(erd.ConsumerIds[0]->GetPIDList(), (std::vector<std::string>{"DDR1", "GPP1"}));
    EXPECT_EQ(erd.ConsumerIds[1]->GetPIDList(), (std::vector<std::string>{"DDR1"}));
    EXPECT_TRUE(erd.ConsumerIds[2]->GetPIDList().empty());
    EXPECT_FALSE(erd.IsChanged());
}

// Follows the changed flag through adding and discarding. Adding a record sets it. DiscardPackages
// drops records as well as packages and clears the flag but keeps the register names, while
// DiscardAll empties the name lists too.
TEST(ExtendedReservedData, ChangedFlagAndDiscards)
{
    CExtendedReservedData erd("VESTAE");
    erd.Packages.push_back(std::make_unique<CUart>());
    EXPECT_FALSE(erd.IsChanged());  // packages alone do not mark it
    erd.AddVoltagesRecord({0, 1});
    EXPECT_TRUE(erd.IsChanged());

    erd.DiscardPackages();
    EXPECT_FALSE(erd.IsChanged());
    EXPECT_EQ(erd.GetSize(), 0);
    EXPECT_FALSE(erd.ClockNames.empty());

    erd.AddOpDivRecord({0, 1});
    erd.DiscardAll();
    EXPECT_EQ(erd.GetSize(), 0);
    EXPECT_TRUE(erd.ClockNames.empty());
    EXPECT_TRUE(erd.SdramSpecNames.empty());
}

TEST(ExtendedReservedData, RegisterNamesAreLookedUpWithinBounds)
{
    CExtendedReservedData erd("VESTAE");
    // There are 81 names, so 80 is the last valid index. The result points into the list, so it
    // must not be used after the list changes.
    const std::string* name = CExtendedReservedData::FindRegisterName(erd.SdramSpecNames, 80);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(*name, "SDRAM_S_DATAWIDTH");
    // A record read under a longer family than the one loaded now.
    EXPECT_EQ(CExtendedReservedData::FindRegisterName(erd.SdramSpecNames, 81), nullptr);
    EXPECT_EQ(CExtendedReservedData::FindRegisterName(erd.VoltageNames, 0), nullptr);
    // Read as a signed number this index is -1, which would pass a check against the upper bound
    // alone.
    EXPECT_EQ(CExtendedReservedData::FindRegisterName(erd.ClockNames, 0xFFFFFFFF), nullptr);
}

TEST(ExtendedReservedData, AssignmentIsAllOrNothingAndSizesAreUnsigned)
{
    // Sizes past the signed range are summed in the unsigned width.
    CExtendedReservedData source("VESTAL");
    source.Packages.push_back(std::make_unique<erdtest::PretendingPackage>(ErdPackageType::Uart, 0x80000000u));
    source.AddClockEnableRecord({0, 1});
    // The 16 bytes are the clock package: 8 for the header and 8 for one record. Widening to 64
    // bits shows the sign: a negative 32-bit result would become 0xFFFFFFFF80000010 and not match.
    EXPECT_EQ(static_cast<uint64_t>(source.GetSize()), 0x80000000u + 16u);

    // The package cannot be copied: an assignment that fails leaves the
    // target as it was.
    CExtendedReservedData target("VESTAL");
    target.AddOpModeRecord({1, 2});
    target.Packages.push_back(std::make_unique<CUart>());
    // The source has a clock record that could be copied before the package fails. The checks
    // below look for that record in the target as well as for the target's own record and package,
    // so a half-done assignment would show.
    EXPECT_ANY_THROW(target = source);
    ASSERT_EQ(target.OpModeList.size(), 1u);
    EXPECT_TRUE(target.ClockEnableList.empty());
    ASSERT_EQ(target.Packages.size(), 1u);
    EXPECT_EQ(target.Packages[0]->GetErdType(), static_cast<int>(ErdPackageType::Uart));
    EXPECT_FALSE(target.ClockNames.empty());
}

}  // namespace extended_reserved_data_test
