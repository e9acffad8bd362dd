// The tool's JSON documents are read back by a strict reader: first the
// reader itself, which must refuse what is no JSON (or the tests that lean
// on it would prove nothing), then the call log's values, whatever a line
// holds, in both of the documents `ormix calls --json` writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "file_bytes.h"
#include "json_value.h"
#include "temp_dir.h"

namespace ormix_test {
namespace {

TEST(JsonReader, TakesJsonAndRefusesTheRest) {
    for (const char *good : {"0", "-0", "7", "10", "12.5", "1e5", "-1.5E-3", "\"a\\u00E9\\n\"",
                             "[1, 2]", "{\"a\": null, \"b\": [true, false]}", " {} "}) {
        JsonValue value;
        EXPECT_TRUE(ParseJson(good, &value)) << good;
    }
    for (const char *bad : {"007", "01", "-01", "0x1F", "+1", ".5", "1.", "1e", "-", "\"\\u00G1\"",
                            "\"\\u-001\"", "\"\\u 0FF\"", "\"\x01\"", "\"\\x41\"",
                            "{\"a\":1,\"a\":2}", "[1,]", "1 2", "{\"a\":1}{\"b\":2}", "nul"}) {
        JsonValue value;
        EXPECT_FALSE(ParseJson(bad, &value)) << bad;
    }
}

// Values of a call log line are numbers in the JSON only when they read as
// JSON numbers; any other stays the text the line gave, escaped.
TEST(CallsJson, EveryValueOfALineIsJsonWhateverItHolds) {
    TempDir dir;
    std::filesystem::path path = dir.Child("odd.log");
    ASSERT_TRUE(WriteWholeFile(
        path,
        "2026-12-25T10:42:01.000050Z 007 api OuvrirSession 0x0000 RC_OK 0100us "
        "application=\"A\\x01\\x7F\\xE9\\\"\" lead=007 zero=0 double=00 seven=7 minus=-1 hex=0x1F "
        "dotted=1.5 long=12345678901234567890 empty= -> session=007 lad=1\n"
        "2026-12-25T10:42:01.000060Z 7 pro ProTermin - - - protocol=07 lock=held\n"));
    std::ostringstream out, err;
    ASSERT_EQ(ormix_tool::RunCalls({path.string(), "--json"}, out, err), ormix_tool::kExitOk)
        << err.str();
    std::vector<JsonValue> lines;
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) {
        lines.emplace_back();
        ASSERT_TRUE(ParseJson(line, &lines.back())) << line;
    }
    ASSERT_EQ(lines.size(), 2u);
    const JsonValue &first = lines[0];
    EXPECT_EQ(first["thread"].number, 7);
    EXPECT_EQ(first["us"].number, 100);
    const JsonValue &arguments = first["arguments"];
    EXPECT_EQ(arguments["application"].text, "A\x01\x7F\xE9\"");
    struct Expected {
        const char *key;
        JsonValue::Kind kind;
        const char *text;  // of a string
        double number;
    };
    const std::vector<Expected> expected = {{"lead", JsonValue::kString, "007", 0},
                                            {"zero", JsonValue::kNumber, "", 0},
                                            {"double", JsonValue::kString, "00", 0},
                                            {"seven", JsonValue::kNumber, "", 7},
                                            {"minus", JsonValue::kString, "-1", 0},
                                            {"hex", JsonValue::kString, "0x1F", 0},
                                            {"dotted", JsonValue::kString, "1.5", 0},
                                            {"long", JsonValue::kString, "12345678901234567890", 0},
                                            {"empty", JsonValue::kString, "", 0}};
    for (const Expected &e : expected) {
        SCOPED_TRACE(e.key);
        EXPECT_EQ(arguments[e.key].kind, e.kind);
        EXPECT_EQ(arguments[e.key].text, e.text);
        EXPECT_EQ(arguments[e.key].number, e.number);
    }
    EXPECT_EQ(first["outputs"]["session"].text, "007");
    EXPECT_EQ(first["outputs"]["lad"].number, 1);
    EXPECT_EQ(lines[1]["arguments"]["protocol"].text, "07");
    EXPECT_TRUE(lines[1]["us"].IsNull());

    std::ostringstream summaryOut, summaryErr;
    ASSERT_EQ(ormix_tool::RunCalls({path.string(), "--summary", "--json"}, summaryOut, summaryErr),
              ormix_tool::kExitOk)
        << summaryErr.str();
    JsonValue summary;
    ASSERT_TRUE(ParseJson(summaryOut.str(), &summary)) << summaryOut.str();
    EXPECT_EQ(summary["calls"].number, 2);
    ASSERT_EQ(summary["functions"].items.size(), 2u);
    EXPECT_EQ(summary["functions"][0]["codes"]["0x0000 RC_OK"].number, 1);
}

}  // namespace
}  // namespace ormix_test
