/*
 * Checks the XML answers that report success or failure, and the test that tells the two apart.
 * The builders are handed a document that may already hold other values, and the whole output is
 * compared, so leftovers would show. ReportsError then reads the finished text, not the document.
 */
#include "xmldoc/result_document.h"

#include <gtest/gtest.h>

#include <climits>

namespace portwright {
namespace {

TEST(ResultDocument, ErrorNumbersAreSignedDecimals) {
  // The last row is 0x80004005 read as a signed 32-bit number: 2147500037 - 4294967296 =
  // -2147467259.
  const std::vector<std::pair<std::int32_t, std::string>> cases = {
      {0, "0"},
      {5, "5"},
      {-1, "-1"},
      {INT32_MAX, "2147483647"},
      {INT32_MIN, "-2147483648"},
      {error::kUnspecified, "-2147467259"},  // E_FAIL, high bit set
  };
  for (const auto& [number, text] : cases) EXPECT_EQ(ErrorNumberText(number), text);
}

TEST(ResultDocument, SuccessDocumentHoldsOnlyResultOk) {
  DorvXml doc;
  doc.SetValue("FwOpenPort/Line[0]/Port", "80");  // e.g. the loaded configuration
  EXPECT_EQ(SuccessDocument(doc), "<Quorvel>\n  <Result>OK</Result>\n</Quorvel>\n");
}

TEST(ResultDocument, FailureDocumentHoldsErrorThenDescription) {
  DorvXml doc;
  doc.SetValue("FirewallEnabled", "Y");  // a half-built query
  EXPECT_EQ(FailureDocument(doc, Failure(error::kAccessDenied, "Access <denied> & more")),
            "<Quorvel>\n  <Error>-2147024891</Error>\n"
            "  <Description>Access &lt;denied&gt; &amp; more</Description>\n</Quorvel>\n");
  // The same document is used again, and nothing of the first error remains. An empty description
  // still gets its element.
  EXPECT_EQ(FailureDocument(doc, 7, ""),
            "<Quorvel>\n  <Error>7</Error>\n  <Description />\n</Quorvel>\n");
}

TEST(ResultDocument, NoIgdFoundIsAFailureDocument) {
  DorvXml doc;
  // Error number 0 still makes a failure document, so a reader must go by the Error element being
  // present, not by its value.
  EXPECT_EQ(FailureDocument(doc, 0, kNoIgdFound),
            "<Quorvel>\n  <Error>0</Error>\n  <Description>No IGD Found!</Description>\n"
            "</Quorvel>\n");
}

TEST(ResultDocument, ReportsErrorOnlyForFailureDocuments) {
  DorvXml doc;
  EXPECT_TRUE(ReportsError(FailureDocument(doc, -1, "x")));
  EXPECT_TRUE(ReportsError(FailureDocument(doc, 0, kNoIgdFound)));
  EXPECT_FALSE(ReportsError(SuccessDocument(doc)));
  // Error counts directly under a Quorvel root, not deeper or under another root. Text that is no
  // XML gives false and does not throw.
  for (const char* text : {"", "not xml", "<Other><Error>1</Error></Other>",
                           "<Quorvel><A><Error>1</Error></A></Quorvel>",
                           "<?xml version=\"1.0\"?><Quorvel><FirewallEnabled>Y</FirewallEnabled>"
                           "</Quorvel>"}) {
    EXPECT_FALSE(ReportsError(text)) << text;
  }
}

}  // namespace
}  // namespace portwright
