// Reading JSON text: the same value as the library's parser, in linear time, with a depth limit.
#include "api/json_reader.h"
#include "api/off_thread.h"

#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QThread>

#include <iterator>
#include <string>

namespace {

// Puts depth containers around a single number: nested(2) gives [[1]], and with "{\"a\":" and "}"
// it gives {"a":{"a":1}}. The number doesn't count as a level.
std::string nested(int depth, const std::string &open = "[", const std::string &close = "]") {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += open;
    text += "1";
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

// Hands over the text as a begin and an end pointer. The limit on the number of values stays at
// readJson's default; the test for that limit calls readJson directly.
Json read(const std::string &text, int maxDepth = 64) {
    return readJson(text.data(), text.data() + text.size(), maxDepth);
}

TEST(ReadJson, GivesWhatTheParserGivesMemberOrderAndDuplicatesIncluded) {
    std::string manyWithDuplicates = "{";
    // Forty members over 25 names: k0 to k14 come twice, so k0 is first 0 and then 25. The later
    // value has to win while k0 keeps its first place.
    for (int i = 0; i < 40; ++i)
        manyWithDuplicates += "\"k" + std::to_string(i % 25) + "\":" + std::to_string(i) + ",";
    manyWithDuplicates += "\"last\":[{\"x\":1,\"x\":{\"y\":2}}]}";
    const std::string rows[] = {
        R"({"zeta":1,"alpha":{"b":2,"a":3},"list":[1,2.5,-3,"four",true,false,null,{},[]]})",
        R"({"a":1,"b":2,"a":3})", // the first keeps its place, the last value wins
        R"({"n":18446744073709551615,"m":-9223372036854775808,"f":1e300,"s":"caf\u00e9 \ud83d\ude00"})",
        manyWithDuplicates,
        R"("just a text")",
        "[]",
        "  {\"spaced\" : [ 1 , 2 ] }  ",
    };
    for (const std::string &row : rows) {
        SCOPED_TRACE(row);
        const Json expected = Json::parse(row);
        const Json actual = read(row);
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(actual.dump(), expected.dump()); // member order too
    }
}

// A depth equal to the limit is still readable and one more is not. The rows with a hundred
// thousand levels must end in a JsonReadError and not in an exhausted stack.
TEST(ReadJson, RefusesTextThatIsNotJsonAndNestingDeeperThanTheLimit) {
    const struct {
        // Used for the trace, since the text itself can run to hundreds of thousands of
        // characters.
        const char *name;
        std::string text;
        int maxDepth;
        bool readable;
    } rows[] = {
        {"at the limit", nested(32), 32, true},
        {"objects at the limit", nested(32, "{\"a\":", "}"), 32, true},
        {"one deeper", nested(33), 32, false},
        {"deep inside an object", "{\"a\":1,\"b\":" + nested(40) + "}", 32, false},
        {"hundred thousand deep", nested(100'000), 32, false},
        {"hundred thousand deep objects", nested(100'000, "{\"a\":", "}"), 32, false},
        {"cut short", R"({"a":[1,2)", 32, false},
        {"trailing text", R"({"a":1} x)", 32, false},
        {"empty", "", 32, false},
        {"markup", "<html></html>", 32, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        bool readable = true;
        try {
            read(row.text, row.maxDepth);
        } catch (const JsonReadError &) {
            // Just JsonReadError counts as a refusal; an exception of another type escapes and
            // fails the test.
            readable = false;
        }
        EXPECT_EQ(readable, row.readable);
    }
}

// Containers and plain values count alike and member names don't. In the fourth row the outer
// object, "a", "b", its three values, "c", "d" and "e" make nine, and the array inside "e" is the
// tenth. One more level there makes eleven, which is over the limit of 10.
TEST(ReadJson, RefusesTextWithMoreValuesThanTheLimitContainersIncluded) {
    const struct {
        std::string text;
        bool readable;
    } rows[] = {
        {"[1,2,3,4,5,6,7,8,9]", true},       // the array and nine numbers
        {"[1,2,3,4,5,6,7,8,9,10]", false},
        {R"({"a":{"b":[null,true,"x"]},"c":1,"d":2,"e":3})", true},  // nine
        {R"({"a":{"b":[null,true,"x"]},"c":1,"d":2,"e":[[]]})", true}, // ten
        {R"({"a":{"b":[null,true,"x"]},"c":1,"d":2,"e":[[[]]]})", false},
        {"[[],[],[],[],[],[],[],[],[],[]]", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        bool readable = true;
        try {
            readJson(row.text.data(), row.text.data() + row.text.size(), 64, 10);
        } catch (const JsonReadError &) {
            readable = false;
        }
        EXPECT_EQ(readable, row.readable);
    }
}

TEST(ReadJson, AnObjectWithAQuarterMillionMembersKeepsThemAllInOrder) {
    // Quadratic reading would take minutes here; the test run's own limit catches that.
    constexpr int members = 250'000;
    std::string text = "{";
    for (int i = 0; i < members; ++i)
        text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + (i + 1 < members ? "," : "");
    // The loop leaves out the comma after its last member, so this one starts with it. The name
    // repeats m7 and must not add a member.
    text += ",\"m7\":\"again\"}";
    const Json json = read(text);
    // Stops the test on a wrong size, because the iterator steps below need a filled object.
    ASSERT_EQ(json.size(), size_t(members));
    EXPECT_EQ(json.begin().key(), "m0");
    EXPECT_EQ(std::prev(json.end()).key(), "m249999");
    EXPECT_EQ(json.at("m7"), "again");
    EXPECT_EQ(std::next(json.begin(), 7).key(), "m7");
}

TEST(OffThread, AnswersTheValueOrTheErrorOnTheCallingThreadAsAQueuedCall) {
    // Written on the worker thread and read here after runTask has returned. The lambda holds it
    // by reference, so it has to outlive the reading.
    QThread *worker = nullptr;
    auto reading = offThread<Json>([&worker] {
        worker = QThread::currentThread();
        return read(R"({"a":[1,2]})");
    });
    EXPECT_FALSE(reading.isReady()); // never at once, however quick the work
    EXPECT_EQ(testing_support::runTask(std::move(reading)), Json::parse(R"({"a":[1,2]})"));
    EXPECT_NE(worker, QThread::currentThread());

    // The text is cut short, so the read throws on the worker. The error has to reach the caller
    // with its type intact.
    auto failing = offThread<Json>([] { return read("{", 32); });
    EXPECT_THROW(testing_support::runTask(std::move(failing)), JsonReadError);
}

} // namespace
