/*
 * Tests the command dispatcher and the invoke tool. They cover argument decoding and its error
 * texts, optional and extra keys, bytes payloads, unknown command names, lock poisoning after an
 * exception, event-name checks, refusal of NUL bytes in path arguments, and malformed or oversized
 * requests. Test command bodies record their decoded arguments in last_args, so a case can tell
 * whether a body ran. run() wraps a command in a CommandCall over a fresh or shared AppState and
 * counts its replies. The static_asserts exercise the compile-time row checks that command()
 * applies.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>

#include "api/dispatcher.h"

using namespace tavrin;
using namespace std::string_literals;

namespace {

// Set by the bodies below and reset to null before each case, so a null value after a call shows
// that the body did not run.
Json last_args;

// The Named wrapper ties the second argument to the key "cols", and *cols reads its value.
Result<void> sized(uint32_t id, Named<"cols", uint16_t> cols, uint16_t rows) {
    last_args = {id, *cols, rows};
    return {};
}

// Absent optionals are recorded as JSON null, so an absent key and an explicit null both give
// [3,null,null].
Result<void> spawned(uint32_t id, std::optional<std::string> command, std::optional<StringMap> env) {
    last_args = {id, command ? Json(*command) : Json(nullptr), env ? Json(*env) : Json(nullptr)};
    return {};
}

// A command without arguments whose empty optional is expected to reach the caller as JSON null.
Result<std::optional<std::string>> nothing_stored() { return std::nullopt; }

// Echoes its argument, so a test can check that the largest u64 survives decoding and encoding.
Result<uint64_t> since(uint64_t ms) { return ms; }

// Throws while the sessions lock guard is still alive, which the poisoning test relies on.
Result<void> throws_holding(AppState& state) {
    auto sessions = TRY(state.sessions.lock());
    throw std::runtime_error("boom");
}

Result<size_t> count_sessions(AppState& state) {
    auto sessions = TRY(state.sessions.lock());
    return sessions->size();
}

Result<size_t> count_runs(AppState& state) {
    auto pipelines = TRY(state.pipelines.lock());
    return pipelines->runs.size();
}

// count records every call of the reply callback, so the tests can demand exactly one reply per
// command.
struct Reply {
    bool answered = false;
    int count = 0;
    Result<Json> value = Json(nullptr);
};

// Without a shared state each call gets a fresh AppState. The tests read the reply right after
// command.run returns, so they rely on the callback having been called by then.
Reply run(const Command& command, Payload payload, AppState* shared = nullptr) {
    AppState local;
    AppState& state = shared ? *shared : local;
    AppHandle app;
    Reply reply;
    CommandCall call{command.name, payload, state, app, [&](Result<Json> r) {
                         reply.answered = true;
                         reply.count++;
                         reply.value = std::move(r);
                     }};
    command.run(call);
    return reply;
}

// The second Payload field is false here; the tests pass true for a bytes payload.
Payload args(const char* json) { return Payload{Json::parse(json), false}; }

// What command() asserts of a row when it compiles: each of these rows would not compile.
using Sized = detail::Decoded<uint32_t, Named<"cols", uint16_t>, uint16_t>;
// Three keys for three arguments are accepted, while two keys for three arguments are refused.
static_assert(detail::one_key_per_argument<Sized, "sessionId", "cols", "rows">());
static_assert(!detail::one_key_per_argument<Sized, "sessionId", "cols">());
static_assert(detail::named_arguments_match_their_keys<Sized, "sessionId", "cols", "rows">());
// Swapping "rows" and "cols" puts "rows" at the position of Named<"cols">, which is refused.
static_assert(!detail::named_arguments_match_their_keys<Sized, "sessionId", "rows", "cols">());
static_assert(detail::no_unnamed_neighbours_of_one_type<Sized>());
// AppState& at the front leaves the two unnamed uint16_t arguments adjacent, which is refused;
// with AppState& between uint16_t and uint32_t, no two unnamed neighbours share a type.
static_assert(!detail::no_unnamed_neighbours_of_one_type<detail::Decoded<AppState&, uint32_t, uint16_t, uint16_t>>());
static_assert(detail::no_unnamed_neighbours_of_one_type<detail::Decoded<uint16_t, AppState&, uint32_t, uint16_t>>());

}  // namespace

TEST(Dispatcher, DecodingFailuresNameKeyCommandAndReason) {
    const Command resize = command("resize_pty", sized, keys<"sessionId", "cols", "rows">);
    const Command kill = command("kill_pty", +[](uint32_t) -> Result<void> { return {}; }, keys<"sessionId">);
    // An array counts as a missing key. 2.0 is refused as floating point although it is whole.
    // 4294967296 is 2^32, one above the u32 maximum, and 70000 exceeds the u16 maximum of 65535.
    // With cols -1 and rows "x", only cols is reported, so decoding stops at the first failing
    // argument in order.
    struct Case {
        const Command& command;
        const char* args;
        const char* error;
    } cases[] = {
        {kill, "{}", "invalid args `sessionId` for command `kill_pty`: command kill_pty missing required key sessionId"},
        {kill, "[1]", "invalid args `sessionId` for command `kill_pty`: command kill_pty missing required key sessionId"},
        {kill, R"({"sessionId":"7"})", "invalid args `sessionId` for command `kill_pty`: invalid type: string \"7\", expected u32"},
        {kill, R"({"sessionId":1.5})", "invalid args `sessionId` for command `kill_pty`: invalid type: floating point `1.5`, expected u32"},
        {kill, R"({"sessionId":2.0})", "invalid args `sessionId` for command `kill_pty`: invalid type: floating point `2.0`, expected u32"},
        {kill, R"({"sessionId":null})", "invalid args `sessionId` for command `kill_pty`: invalid type: null, expected u32"},
        {kill, R"({"sessionId":true})", "invalid args `sessionId` for command `kill_pty`: invalid type: boolean `true`, expected u32"},
        {kill, R"({"sessionId":{}})", "invalid args `sessionId` for command `kill_pty`: invalid type: map, expected u32"},
        {kill, R"({"sessionId":[]})", "invalid args `sessionId` for command `kill_pty`: invalid type: sequence, expected u32"},
        {kill, R"({"sessionId":4294967296})", "invalid args `sessionId` for command `kill_pty`: invalid value: integer `4294967296`, expected u32"},
        {resize, R"({"sessionId":1,"cols":70000,"rows":24})", "invalid args `cols` for command `resize_pty`: invalid value: integer `70000`, expected u16"},
        {resize, R"({"sessionId":1,"cols":-1,"rows":"x"})", "invalid args `cols` for command `resize_pty`: invalid value: integer `-1`, expected u16"},
        {resize, R"({"sessionId":1,"cols":80})", "invalid args `rows` for command `resize_pty`: command resize_pty missing required key rows"},
    };
    for (const Case& c : cases) {
        last_args = nullptr;
        Reply reply = run(c.command, args(c.args));
        // Exactly one reply, even for a failure.
        ASSERT_EQ(reply.count, 1) << c.args;
        ASSERT_FALSE(reply.value) << c.args;
        EXPECT_EQ(reply.value.error(), c.error);
        EXPECT_TRUE(last_args.is_null()) << "the body must not run for " << c.args;
    }
}

// An absent key and a null value are treated alike, and a key the command does not declare
// ("extra") is ignored rather than refused.
TEST(Dispatcher, OptionalArgumentsAbsentOrNullAndExtraKeysIgnored) {
    const Command create = command("create_pty", spawned, keys<"sessionId", "command", "envVars">);
    for (const char* body : {R"({"sessionId":3})", R"({"sessionId":3,"command":null,"envVars":null,"extra":1})"}) {
        Reply reply = run(create, args(body));
        ASSERT_TRUE(reply.value) << body;
        EXPECT_EQ(*reply.value, Json(nullptr));
        EXPECT_EQ(last_args, Json::parse(R"([3,null,null])")) << body;
    }
    Reply reply = run(create, args(R"({"sessionId":3,"command":"ls","envVars":{"A":"1"}})"));
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(last_args, Json::parse(R"([3,"ls",{"A":"1"}])"));

    // Map values must be strings, and a string is not accepted in place of a map.
    reply = run(create, args(R"({"sessionId":3,"envVars":{"A":5}})"));
    ASSERT_FALSE(reply.value);
    EXPECT_EQ(reply.value.error(), "invalid args `envVars` for command `create_pty`: invalid type: integer `5`, expected a string");
    reply = run(create, args(R"({"sessionId":3,"envVars":"A=1"})"));
    ASSERT_FALSE(reply.value);
    EXPECT_EQ(reply.value.error(), "invalid args `envVars` for command `create_pty`: invalid type: string \"A=1\", expected a map");
}

// A command with keys refuses a bytes payload, while a command without keys accepts no payload, an
// empty object or a bytes payload alike.
TEST(Dispatcher, BytesPayloadAndMissingArgumentObject) {
    const Command kill = command("kill_pty", +[](uint32_t) -> Result<void> { return {}; }, keys<"sessionId">);
    Reply reply = run(kill, Payload{Json(nullptr), true});
    ASSERT_FALSE(reply.value);
    EXPECT_EQ(reply.value.error(),
              "invalid args `sessionId` for command `kill_pty`: command kill_pty expected a value for key sessionId but "
              "the IPC call used a bytes payload");

    const Command list = command("load_nothing", nothing_stored);
    for (Payload payload : {Payload{}, args("{}"), Payload{Json(nullptr), true}}) {
        reply = run(list, payload);
        ASSERT_TRUE(reply.value);
        EXPECT_EQ(*reply.value, Json(nullptr));
    }
    const Command since_cmd = command("since", since, keys<"afterEpochMs">);
    // 18446744073709551615 is 2^64 - 1, the u64 maximum, and must come back unchanged.
    reply = run(since_cmd, args(R"({"afterEpochMs":18446744073709551615})"));
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(*reply.value, Json(18446744073709551615ull));
}

// Names must match exactly: different letter case, a trailing space or an empty name is not found.
// dispatch_command then returns false and never calls the callback.
TEST(Dispatcher, UnknownNamesAreNotHandled) {
    AppState state;
    AppHandle app;
    for (const char* name : {"nosuch_command", "Create_pty", "create_pty ", ""}) {
        Payload payload = args("{}");
        bool answered = false;
        CommandCall call{name, payload, state, app, [&](Result<Json>) { answered = true; }};
        EXPECT_FALSE(dispatch_command(call)) << name;
        EXPECT_FALSE(answered);
    }
    EXPECT_EQ(command_not_found_text("nosuch_command"), "Command nosuch_command not found");
}

TEST(Dispatcher, ExceptionHoldingALockPoisonsOnlyThatTable) {
    AppState state;
    const Command bad = command("bad", throws_holding);
    // The exception propagates out of run, past the command's reply path.
    EXPECT_THROW(run(bad, args("{}"), &state), std::runtime_error);

    // The sessions table, locked when the exception was thrown, now refuses every later lock.
    Reply reply = run(command("count_sessions", count_sessions), args("{}"), &state);
    ASSERT_FALSE(reply.value);
    EXPECT_EQ(reply.value.error(), "poisoned lock: another task failed inside");

    // The pipelines table was not locked by the throwing body and still works.
    reply = run(command("count_runs", count_runs), args("{}"), &state);
    ASSERT_TRUE(reply.value);
    EXPECT_EQ(*reply.value, Json(0));
}

TEST(Events, NamesAreChecked) {
    std::vector<std::string> delivered;
    AppHandle app;
    app.deliver = [&](const std::string& name, const Json&) -> Result<void> {
        delivered.push_back(name);
        return {};
    };
    for (const char* good : {"pty-output-7", "pipeline-run-changed", "a/b:c_d"}) EXPECT_TRUE(emit(app, good, nullptr));
    // "ü" is refused because it is not an ASCII letter or digit. The final count of 3 shows that
    // refused names never reach deliver.
    for (const char* bad : {"has space", "dot.name", "ü"}) {
        auto r = emit(app, bad, nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    EXPECT_EQ(delivered.size(), 3u);
}

// Every path argument of every command of the table, given a NUL byte: refused while decoding, one text for all.
TEST(Dispatcher, PathArgumentsWithANulByteAreRefusedForEveryCommand) {
    struct Case { const char* command; const char* key; const char* args; };
    const std::vector<Case> cases = {
        {"create_pty", "cwd", R"({"sessionId":1,"cols":80,"rows":24,"cwd":"/tmp\u0000x"})"},
        {"get_claude_state", "cwd", R"({"cwd":"/tmp\u0000","sessionId":"s"})"},
        {"get_claude_usage", "cwd", R"({"cwd":"/tmp\u0000","sessionId":"s"})"},
        {"get_new_claude_session", "cwd", R"({"cwd":"\u0000","afterEpochMs":0})"},
        {"list_dirs", "partial", R"({"partial":"/etc\u0000/x"})"},
        {"resolve_dir", "path", R"({"path":"/etc\u0000"})"},
        {"list_project_agents", "cwd", R"({"cwd":"/tmp\u0000"})"},
        {"get_project_config", "cwd", R"({"cwd":"/etc/hostname\u0000"})"},
        {"save_pipeline", "oldFilePath", R"({"name":"p","description":"","stages":[],"oldFilePath":"/x\u0000.yaml"})"},
        {"delete_pipeline", "filePath", R"({"filePath":"/x.yaml\u0000"})"},
        {"generate_pipeline_instructions", "filePath", R"({"filePath":"\u0000/x.yaml","task":"t"})"},
        {"start_pipeline", "pipelineFile", R"({"pipelineFile":"/x\u0000.yaml","task":"t","cwd":"/tmp"})"},
        {"start_pipeline", "cwd", R"({"pipelineFile":"/x.yaml","task":"t","cwd":"/tmp\u0000"})"},
    };
    // Comparing the sets makes the test fail when a command gains a path key without a case here,
    // or when a case names a key that is not a path key.
    std::set<std::pair<std::string, std::string>> covered, declared;
    for (const Case& c : cases) covered.emplace(c.command, c.key);
    for (const Command& command : command_table())
        for (std::string_view key : command.keys)
            if (detail::is_path_key(key)) declared.emplace(command.name, key);
    EXPECT_EQ(covered, declared);

    AppState state;
    for (const Case& c : cases) {
        Payload payload = args(c.args);
        AppHandle app;
        // Any event sent while a path argument is refused fails the test.
        app.deliver = [&](const std::string& name, const Json&) -> Result<void> {
            ADD_FAILURE() << c.command << " sent " << name;
            return {};
        };
        std::optional<Result<Json>> reply;
        CommandCall call{c.command, payload, state, app, [&](Result<Json> r) { reply = std::move(r); }};
        ASSERT_TRUE(dispatch_command(call)) << c.command;
        ASSERT_TRUE(reply) << c.command;
        EXPECT_EQ(*reply, fail("invalid args `"s + c.key + "` for command `" + c.command +
                               "`: a path must not contain a NUL byte"));
    }
    // Neither a session nor a pipeline run was created by any refused call, all of which shared
    // this state.
    EXPECT_TRUE((*state.sessions.lock())->empty());
    EXPECT_TRUE((*state.pipelines.lock())->runs.empty());

    // Texts that are not paths may carry NUL: a terminal's Ctrl+@ is one.
    Payload keystroke = args(R"({"sessionId":9,"data":"\u0000"})");
    std::optional<Result<Json>> reply;
    AppHandle app;
    CommandCall call{"write_pty", keystroke, state, app, [&](Result<Json> r) { reply = std::move(r); }};
    ASSERT_TRUE(dispatch_command(call));
    EXPECT_EQ(*reply, fail("Session not found"));
}

// The invoke tool answers every malformed, too deep or too large request with an error line and goes on with the next.
TEST(InvokeTool, MalformedAndDeeplyNestedRequestsGetErrorLines) {
    // 100000 nested arrays, far beyond the 128-level limit in the expected errors.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto nested_objects = [](size_t depth) {
        std::string text;
        for (size_t i = 1; i < depth; ++i) text += R"({"a":)";
        return text + "{}" + std::string(depth - 1, '}');
    };
    const std::string deep_objects = nested_objects(50000);
    std::string wide = "{";
    for (int i = 0; i < 100000; ++i) wide += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    wide += "\"sessionId\":4}";
    struct Case { std::string request; std::string reply; };
    // Reply numbers count only requests that are answered: the valid wait_ms request gets no line
    // and takes no number, so "[1]" is reply 4.
    const std::vector<Case> cases = {
        {R"({"command": 5})", R"({"reply":0,"err":"command is not a string"})"},
        {R"({"wait_ms": "x"})", R"({"reply":1,"err":"wait_ms is not a whole number of milliseconds"})"},
        {R"({"wait_ms": -1})", R"({"reply":2,"err":"wait_ms is not a whole number of milliseconds"})"},
        {R"({"wait_ms": 1.5})", R"({"reply":3,"err":"wait_ms is not a whole number of milliseconds"})"},
        {R"({"wait_ms": 1})", ""},
        {"[1]", R"({"reply":4,"err":"request is not a JSON object"})"},
        {"{", R"({"reply":5,"err":"parse error at line 1, column 2: syntax error while parsing object key - unexpected end of input; expected string literal"})"},
        {R"({"command":"kill_pty","args":{"sessionId":)" + deep + "}}",
         R"({"reply":6,"err":"JSON nested deeper than the limit of 128 levels"})"},
        {R"({"command":"kill_pty","args":)" + deep + "}",
         R"({"reply":7,"err":"JSON nested deeper than the limit of 128 levels"})"},
        {R"({"command":"load_nothing","args":{}})", R"({"reply":8,"err":"Command load_nothing not found"})"},
        {R"({"command":"kill_pty","args":{"sessionId":1}})", R"({"reply":9,"err":"Session not found"})"},
        {R"({"command":"kill_pty","args":{"x":)" + deep_objects + R"(,"sessionId":2}})",
         R"({"reply":10,"err":"JSON nested deeper than the limit of 128 levels"})"},
        {R"({"command":"kill_pty","args":{"x":)" + nested_objects(126) + R"(,"sessionId":3}})",
         R"({"reply":11,"err":"Session not found"})"},
        {R"({"command":"kill_pty","args":)" + wide + "}", R"({"reply":12,"err":"Session not found"})"},
        {"[" + std::string(JsonLimits{}.max_bytes, ' ') + "]",
         R"({"reply":13,"err":"JSON text of 16777218 bytes is larger than the limit of 16777216 bytes"})"},
    };
    char pattern[] = "/tmp/invoke-test-XXXXXX";
    ASSERT_NE(mkstemp(pattern), -1);
    std::string expected;
    {
        FILE* requests = fopen(pattern, "w");
        for (const Case& c : cases) {
            fprintf(requests, "%s\n", c.request.c_str());
            // Only cases with a reply add a line to the expected output.
            if (!c.reply.empty()) expected += c.reply + "\n";
        }
        fclose(requests);
    }
    // The paths are quoted for the shell, and the request file is given to the tool as its
    // standard input.
    const std::string run = "'" TAVRIN_INVOKE "' < '" + std::string(pattern) + "'";
    FILE* out = popen(run.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string got;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, out)) > 0) got.append(buffer, n);
    // Exit status 0 shows that the tool went on after every bad line instead of stopping.
    EXPECT_EQ(pclose(out), 0);
    unlink(pattern);
    EXPECT_EQ(got, expected);
}
