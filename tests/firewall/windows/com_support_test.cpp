/*
 * Pins down the COM helpers: who owns a reference, how BSTR text converts between UTF-8 and
 * UTF-16, how an HRESULT becomes a described failure, and how a thread enters its apartment. The
 * ownership tests judge the wrappers from outside, by how many fake objects are alive after a
 * step, and their fixture checks again when a test ends. The text and failure tests mostly walk
 * tables of inputs and expected results. Two apartment tests start a thread of their own, since
 * COM keeps the apartment per thread.
 */
#include "firewall/windows/com_support.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_netfw.h"

namespace portwright::com {
namespace {

using fakes::FakeNetFw;

// A fake object with one reference for the test.
INetFwMgr* NewObject(FakeNetFw& world) {
  return world.Make<fakes::netfw_detail::Mgr>();
}

// The locals of a test body are gone before TearDown runs, so an object still alive there has a
// reference that nobody gave back. A test that keeps a raw pointer must release it by hand.
class ComSupportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    EXPECT_EQ(world.AliveKinds(), std::vector<std::string>{}) << "objects left referenced";
    EXPECT_EQ(world.faults(), std::vector<std::string>{});
  }
  FakeNetFw world;
};

TEST_F(ComSupportTest, PtrReleasesWhatItAdoptsExactlyOnce) {
  INetFwMgr* raw = NewObject(world);
  {
    // Adopt takes over the reference that NewObject returned and adds none; with one added, the
    // object would outlive the block and the last count would be 1.
    auto owner = Ptr<INetFwMgr>::Adopt(raw);
    EXPECT_EQ(world.Alive(), 1);
  }
  EXPECT_EQ(world.Alive(), 0);
}

TEST_F(ComSupportTest, PtrCopiesAddAReferenceAndMovesDoNot) {
  INetFwMgr* raw = NewObject(world);
  auto first = Ptr<INetFwMgr>::Adopt(raw);
  {
    // The references run 1, then 2 after the copy, still 2 after the move, 3 after the assignment.
    // Leaving the block drops two, which leaves the one of first.
    Ptr<INetFwMgr> copy = first;
    Ptr<INetFwMgr> moved = std::move(copy);
    EXPECT_FALSE(copy);  // NOLINT(bugprone-use-after-move): moved-from is empty by contract
    EXPECT_EQ(moved.Get(), raw);
    Ptr<INetFwMgr> assigned;
    assigned = moved;
    assigned = assigned;  // self-assignment keeps the reference
    EXPECT_EQ(assigned.Get(), raw);
  }
  EXPECT_EQ(world.Alive(), 1) << "the copies gave back only their own references";
  first.Reset();
  EXPECT_EQ(world.Alive(), 0);
}

TEST_F(ComSupportTest, PtrShareKeepsTheCallersReference) {
  INetFwMgr* raw = NewObject(world);
  { auto shared = Ptr<INetFwMgr>::Share(raw); }
  // Share added a reference and its end took that one back. The one from NewObject is still the
  // test's own, so the Release below has to follow.
  EXPECT_EQ(world.Alive(), 1);
  raw->Release();
}

TEST_F(ComSupportTest, PtrOutReleasesWhatItHeldBeforeTheCallFillsIt) {
  auto held = Ptr<INetFwMgr>::Adopt(NewObject(world));
  // A COM call writes its result over the slot without looking at the old value, so Out must
  // release that first or its reference would leak.
  INetFwMgr** slot = held.Out();
  EXPECT_EQ(world.Alive(), 0);
  EXPECT_EQ(*slot, nullptr);
  *slot = NewObject(world);
  EXPECT_EQ(world.Alive(), 1);
}

TEST_F(ComSupportTest, VariantClearsTheObjectItHolds) {
  for (VARTYPE type : {VT_DISPATCH, VT_UNKNOWN}) {
    {
      Variant value;
      VARIANT* out = value.Out();
      out->vt = type;
      out->pdispVal = NewObject(world);  // pdispVal and punkVal share their storage
      EXPECT_EQ(world.Alive(), 1);
      // Refilling clears what was there first.
      value.Out()->vt = VT_EMPTY;
      EXPECT_EQ(world.Alive(), 0) << "type " << type;
      out = value.Out();
      out->vt = type;
      out->pdispVal = NewObject(world);
    }
    EXPECT_EQ(world.Alive(), 0) << "type " << type;
  }
}

TEST(VariantBool, TrueIsMinusOneAndAnyNonZeroReadsTrue) {
  EXPECT_EQ(ToVariantBool(true), -1);
  EXPECT_EQ(ToVariantBool(false), 0);
  EXPECT_TRUE(FromVariantBool(VARIANT_TRUE));
  // 1 is not VARIANT_TRUE, which is -1, so a plain comparison with VARIANT_TRUE would read it as
  // false.
  EXPECT_TRUE(FromVariantBool(1));
  EXPECT_FALSE(FromVariantBool(VARIANT_FALSE));
}

struct TextCase {
  const char* label;
  std::string utf8;
  std::wstring utf16;
};

TEST(TextConversion, Utf8AndUtf16RoundTripThroughBstrs) {
  // A hex escape takes in every hex digit after it, so a literal is split where the text goes on
  // with such a letter, as with 9C before "be". The text with the embedded NUL passes its length,
  // 3, since a plain literal would end after the a.
  const std::vector<TextCase> cases = {
      {"empty", "", L""},
      {"ascii", "C:\\Tools\\app.exe", L"C:\\Tools\\app.exe"},
      {"latin",
       "\xC3\x9C"
       "berwachung",
       L"\u00DCberwachung"},
      {"cjk", "\xE7\xAB\xAF\xE5\x8F\xA3", L"\u7AEF\u53E3"},
      {"astral", "\xF0\x9F\x94\xA5 fire", L"\xD83D\xDD25 fire"},
      {"embedded NUL", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Utf8ToWide(c.utf8), c.utf16) << c.label;
    EXPECT_EQ(WideToUtf8(c.utf16), c.utf8) << c.label;
    const Bstr b = Bstr::FromUtf8(c.utf8);
    ASSERT_NE(b.Get(), nullptr) << c.label << ": an empty text is an empty BSTR, not a null one";
    // The length comes from the BSTR's own prefix, in UTF-16 units: 3 for the embedded NUL, and 7
    // for the astral text, whose first character takes two.
    EXPECT_EQ(SysStringLen(b.Get()), c.utf16.size()) << c.label;
    EXPECT_EQ(b.Wide(), c.utf16) << c.label;
    EXPECT_EQ(b.Utf8(), c.utf8) << c.label;
  }
}

TEST(TextConversion, ANullBstrIsTheEmptyText) {
  Bstr none;
  EXPECT_EQ(none.Get(), nullptr);
  EXPECT_EQ(none.Wide(), L"");
  EXPECT_EQ(none.Utf8(), "");
}

TEST(TextConversion, BstrOutFreesTheOldTextAndTakesTheNew) {
  Bstr text = Bstr::FromUtf8("old");
  BSTR* slot = text.Out();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(L"new");
  EXPECT_EQ(text.Utf8(), "new");
  Bstr moved = std::move(text);
  EXPECT_EQ(text.Get(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.Utf8(), "new");
}

TEST(TextConversion, TextThatIsNotUtf8IsADescribedFailure) {
  const HRESULT expected = HRESULT_FROM_WIN32(ERROR_NO_UNICODE_TRANSLATION);
  // In turn: a byte that UTF-8 does not use, a sequence cut off after its first byte, an overlong
  // slash, and an encoded surrogate, U+D800.
  const std::vector<std::string> cases = {"\xFF", "abc\xC3", "\xC0\xAF", "\xED\xA0\x80"};
  for (const std::string& text : cases) {
    try {
      Utf8ToWide(text);
      ADD_FAILURE() << "accepted " << ::testing::PrintToString(text);
    } catch (const Failure& failure) {
      EXPECT_EQ(failure.number(), static_cast<std::int32_t>(expected));
      EXPECT_EQ(failure.description(),
                FailureOf(expected, "Converting a text to UTF-16").description());
    }
  }
}

TEST(TextConversion, ALoneSurrogateBecomesTheReplacementCharacter) {
  // This direction replaces where the other one throws: the unpaired D800 turns into U+FFFD, the
  // bytes EF BF BD, and the text around it survives.
  EXPECT_EQ(WideToUtf8(std::wstring(L"a\xD800"
                                    L"b")),
            "a\xEF\xBF\xBD"
            "b");
}

enum class SystemText { kKnown, kUnknown, kEither };

struct HresultCase {
  HRESULT hr;
  // The same 32 bits read as signed: 0x80070005 is 2147942405, and less 4294967296 that gives
  // -2147024891.
  std::int32_t number;
  const char* hex;
  SystemText text;
};

TEST(FailureOfHresult, CarriesTheNumberWhatFailedTheSystemTextAndTheCode) {
  const std::vector<HresultCase> cases = {
      {E_ACCESSDENIED, -2147024891, "0x80070005", SystemText::kKnown},
      {E_INVALIDARG, -2147024809, "0x80070057", SystemText::kKnown},
      {E_NOTIMPL, -2147467263, "0x80004001", SystemText::kKnown},
      {E_FAIL, -2147467259, "0x80004005", SystemText::kKnown},
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), -2147024894, "0x80070002", SystemText::kKnown},
      // Windows has a text for it, Wine has none.
      {REGDB_E_CLASSNOTREG, -2147221164, "0x80040154", SystemText::kEither},
      {static_cast<HRESULT>(0x8FFF1234), -1879109068, "0x8FFF1234", SystemText::kUnknown},
  };
  for (const HresultCase& c : cases) {
    const Failure failure = FailureOf(c.hr, "Adding the open port 8080/TCP");
    EXPECT_EQ(failure.number(), c.number) << c.hex;
    const std::string text = SystemMessage(c.hr);
    if (c.text != SystemText::kEither) {
      EXPECT_EQ(!text.empty(), c.text == SystemText::kKnown) << c.hex << ": \"" << text << "\"";
    }
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << c.hex;
    const std::string expected = "Adding the open port 8080/TCP failed: " +
                                 (text.empty() ? std::string("unknown error") : text) + " (" +
                                 c.hex + ")";
    EXPECT_EQ(failure.description(), expected);
    EXPECT_STREQ(failure.what(), expected.c_str());
    EXPECT_EQ(HexCode(c.hr), c.hex);
  }
}

TEST(FailureOfHresult, AccessDeniedReadsAsTheSystemSaysIt) {
  // The system's own words, not ours: the text FormatMessageW gives for the Win32 code.
  wchar_t buffer[512] = {};
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, ERROR_ACCESS_DENIED, 0, buffer, 512, nullptr);
  ASSERT_GT(n, 0u);
  std::wstring text(buffer, n);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
    text.pop_back();
  }
  EXPECT_EQ(FailureOf(E_ACCESSDENIED, "Switching the firewall on").description(),
            "Switching the firewall on failed: " + WideToUtf8(text) + " (0x80070005)");
}

TEST(FailureOfHresult, CheckPassesSuccessCodesThrough) {
  EXPECT_EQ(Check(S_OK, "x"), S_OK);
  EXPECT_EQ(Check(S_FALSE, "x"), S_FALSE);
  EXPECT_THROW(Check(E_FAIL, "x"), Failure);
}

TEST(Apartment, EnteringTwiceOnOneThreadIsHarmless) {
  EXPECT_NO_THROW(EnterApartment());
  EXPECT_NO_THROW(EnterApartment());
}

TEST(Apartment, EachThreadGetsItsOwnSingleThreadedApartment) {
  HRESULT again = E_FAIL;
  std::thread worker([&again] {
    EnterApartment();
    // Asking for the same apartment once more only counts up: COM is already there.
    again = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // S_FALSE is a success too, so this second entry needs its own CoUninitialize.
    if (SUCCEEDED(again)) CoUninitialize();
  });
  worker.join();
  EXPECT_EQ(again, S_FALSE);
}

TEST(Apartment, AThreadInTheMultithreadedApartmentKeepsIt) {
  bool entered = false;
  std::thread worker([&entered] {
    const HRESULT mine = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    try {
      // COM answers a request for the other kind of apartment with RPC_E_CHANGED_MODE, and
      // EnterApartment must accept that. A Failure is caught here because an exception that leaves
      // a thread function ends the process.
      EnterApartment();
      entered = true;
    } catch (const Failure&) {
    }
    if (SUCCEEDED(mine)) CoUninitialize();
  });
  worker.join();
  EXPECT_TRUE(entered);
}

}  // namespace
}  // namespace portwright::com
