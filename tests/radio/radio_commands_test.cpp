// The radio commands through the dispatcher: saved stations, the stream address with its
// "radio-title" events, and the directory search against a fake directory on loopback.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <regex>

#include "net/http_client.h"
#include "net/loopback_server.h"
#include "radio/icy_stream.h"
#include "support/app_fixture.h"

namespace zunavo::testing {
namespace {

struct RadioApp : AppFixture {
    // A failed setup is recorded as a test failure, but the test body still runs. ASSERT macros
    // cannot be used in a constructor.
    RadioApp() { EXPECT_TRUE(setup().ok()); }
};

Json station(std::string name, std::string url) {
    return Json{{"name", std::move(name)}, {"url", std::move(url)}};
}

// Walks one app through saving, matching, listing and removing, so later steps depend on the rows
// and ids left by earlier ones.
TEST(RadioStations, SaveListRemove) {
    RadioApp app;
    EXPECT_EQ(app.ok("radio_stations").dump(), "[]");

    Json s = station("  Night FM ", " \t http://night.example/stream\n");
    s["bitrate"] = 128;
    s["tags"] = "jazz,night";
    s["extra"] = Json::array({1, 2});
    s["id"] = 5;  // ignored
    const Json saved = app.ok("radio_save", {{"station", s}});
    // Comparing the dumped text pins the key order as well as the values. Name and link come back
    // trimmed, the unknown key `extra` is dropped, and absent fields are written as null.
    EXPECT_EQ(saved.dump(),
              R"({"id":1,"uuid":null,"name":"Night FM","url":"http://night.example/stream",)"
              R"("homepage":null,"favicon":null,"country":null,"codec":null,"bitrate":128,)"
              R"("tags":"jazz,night"})");

    // The same trimmed link answers the saved row unchanged.
    EXPECT_EQ(app.ok("radio_save", {{"station", station("Other", "http://night.example/stream")}}),
              saved);

    // A directory station is matched by its uuid only, so its link may repeat.
    Json dir = station("alpha", "http://night.example/stream");
    dir["uuid"] = "u-1";
    const Json first = app.ok("radio_save", {{"station", dir}});
    // The id is 2 because the save of "Other" matched row 1 and added nothing.
    EXPECT_EQ(first["id"], 2);
    // A second save under the same uuid answers the stored row without updating it, so the list
    // further down still shows "alpha".
    dir["name"] = "renamed";
    EXPECT_EQ(app.ok("radio_save", {{"station", dir}}), first);
    // A link-only station equal to a directory station's link takes the first such row.
    EXPECT_EQ(
        app.ok("radio_save", {{"station", station("x", "http://night.example/stream")}})["id"], 1);

    EXPECT_EQ(app.ok("radio_save", {{"station", station("   ", "https://b.example/")}})["name"],
              "Radio");
    app.ok("radio_save", {{"station", station("Zed", "http://z.example/")}});
    app.ok("radio_save", {{"station", station("beta", "http://beta.example/")}});

    // Queries the app on each call, so the same helper shows the list before and after the
    // removals.
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& st : app.ok("radio_stations")) out.push_back(st["name"]);
        return out;
    };
    // The order ignores case: "beta" comes before "Night FM", which a plain byte comparison would
    // put first.
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta", "Night FM", "Radio", "Zed"}));

    // Removing is repeatable: a row already gone and an id that never existed both answer null
    // rather than an error.
    EXPECT_TRUE(app.ok("radio_remove", {{"id", 1}}).is_null());
    EXPECT_TRUE(app.ok("radio_remove", {{"id", 1}}).is_null());
    EXPECT_TRUE(app.ok("radio_remove", {{"id", 999}}).is_null());
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta", "Radio", "Zed"}));
}

TEST(RadioStations, RefusedStations) {
    RadioApp app;
    // Faults in decoding the argument carry this prefix. The link check gives its message bare, as
    // the first three cases show.
    const std::string pre = "invalid args `station` for command `radio_save`: ";
    struct Case {
        Json station;
        std::string error;
    };
    const Case cases[] = {
        {station("a", ""), "Radio links start with http:// or https://"},
        {station("a", "HTTP://x"), "Radio links start with http:// or https://"},
        {station("a", "ftp://x"), "Radio links start with http:// or https://"},
        {Json{{"url", "http://x"}}, pre + "missing field `name`"},
        {Json::object(), pre + "missing field `name`"},
        {Json{{"name", "a"}}, pre + "missing field `url`"},
        {Json{{"name", nullptr}, {"url", "http://x"}},
         pre + "invalid type: null, expected a string"},
        {Json{{"name", "a"}, {"url", "http://x"}, {"bitrate", 128.0}},
         pre + "invalid type: floating point `128.0`, expected i64"},
        {Json{{"name", "a"}, {"url", "http://x"}, {"bitrate", 9223372036854775808ULL}},
         pre + "invalid value: integer `9223372036854775808`, expected i64"},
        {Json{{"name", "a"}, {"url", "http://x"}, {"id", nullptr}},
         pre + "invalid type: null, expected i64"},
        // Keys are examined in name order: bitrate before name.
        {Json{{"name", 1}, {"url", "http://x"}, {"bitrate", "x"}},
         pre + "invalid type: string \"x\", expected i64"},
        {Json("text"), pre + "invalid type: string \"text\", expected struct Station"},
        {Json::array(), pre + "invalid length 1, expected struct Station with 10 elements"},
        {Json::array({0, nullptr, "n"}),
         pre + "invalid length 3, expected struct Station with 10 elements"},
        {Json::array({0, nullptr, "n", "http://x", nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, 1}),
         pre + "invalid length 11, expected fewer elements in array"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(app.err("radio_save", {{"station", c.station}}), c.error) << c.station.dump();
    EXPECT_EQ(app.err("radio_save"),
              "invalid args `station` for command `radio_save`: command radio_save missing "
              "required key station");
    // None of the refused stations may have left a row behind.
    EXPECT_EQ(app.ok("radio_stations").dump(), "[]");

    // Elements follow the field order of the saved row: id, uuid, name, url, homepage, favicon,
    // country, codec, bitrate, tags.
    const Json array_form =
        Json::array({0, "u", "Arr", "http://arr/", nullptr, nullptr, nullptr, "MP3", 64, nullptr});
    EXPECT_EQ(app.ok("radio_save", {{"station", array_form}})["name"], "Arr");
}

TEST(RadioStreamUrl, AnswersRelayAddressesAndSendsTitles) {
    // Answers with an "ICY" status line instead of an HTTP one. The 5000 audio bytes at interval
    // 1000 hold four blocks: Song A once, then Song B three times, so two title events are due.
    LoopbackServer station_server([](LoopbackPeer& peer) {
        peer.read_request();
        const std::string audio = test_audio(5000);
        peer.send("ICY 200 OK\r\nicy-metaint: 1000\r\n\r\n" +
                  icy_body(audio, 1000, {"StreamTitle='Song A';", "StreamTitle='Song B';"}));
    });
    RadioApp app;
    const Json first =
        app.ok("radio_stream_url", {{"key", "k1"}, {"url", station_server.url("/live")}});
    std::smatch m;
    // Kept in a named string because the match results hold iterators into it and are read again
    // below.
    const std::string a = first.get<std::string>();
    ASSERT_TRUE(std::regex_match(
        a, m, std::regex(R"(http://127\.0\.0\.1:(\d+)/stream/k1\?t=([0-9a-f]{32}))")));
    const std::string second = app.ok("radio_stream_url", {{"key", "k2"}, {"url", "anything"}});
    // Both addresses share the port and the 32-digit token; only the key differs. The link
    // "anything" is accepted at this point, so an address is no sign that its station can be
    // opened.
    EXPECT_EQ(second, "http://127.0.0.1:" + m[1].str() + "/stream/k2?t=" + m[2].str());

    // The page's audio element opening the address.
    net::HttpRequest rq;
    rq.url = a;
    // Keeps a proxy set in the environment from taking over this loopback request.
    rq.use_env_proxy = false;
    auto response = net::http_send(rq);
    ASSERT_TRUE(response.ok()) << response.error().text();
    // The relay announces a gibibyte and closes when the station ends: read until then.
    std::string body;
    char buf[4096];
    while (true) {
        auto n = response->read(buf);
        // The body ends short of its announced length, so the end may show up as a fault as well
        // as a read of 0. The comparison below is what proves that the audio arrived complete and
        // free of metadata.
        if (!n || *n == 0) break;
        body.append(buf, *n);
    }
    EXPECT_EQ(body, test_audio(5000));
    // Titles travel as events beside the response, so having the whole body does not mean they
    // have been recorded yet.
    ASSERT_TRUE(app.events.wait_for("radio-title", 2));
    std::vector<std::string> titles;
    for (const auto& e : app.events.snapshot())
        if (e.name == "radio-title") titles.push_back(e.payload.dump());
    EXPECT_EQ(titles, (std::vector<std::string>{R"({"key":"k1","title":"Song A"})",
                                                R"({"key":"k1","title":"Song B"})"}));
}

// A fake directory: answers each search from a table keyed by the "name" or "tag" text.
struct FakeDirectory {
    // Guards `targets` and `answers`, which both the server's handler and the tests touch.
    std::mutex mutex;
    std::vector<std::string> targets;
    std::map<std::string, std::pair<std::string, std::string>> answers;  // query -> status, body
    // Declared last so that it is built after the members its handler uses and destroyed before
    // them.
    LoopbackServer server{[this](LoopbackPeer& peer) {
        const std::string req = peer.read_request();
        // Skips the four characters of "GET " and takes the text up to the next space, which is
        // the path with its query.
        const std::string target = req.substr(4, req.find(' ', 4) - 4);
        // A query missing from the table gets an empty list, so a test only sets up the answers it
        // cares about.
        std::pair<std::string, std::string> answer{"200 OK", "[]"};
        {
            std::lock_guard lock(mutex);
            targets.push_back(target);
            const std::string query = target.substr(target.find('?') + 1);
            // Cuts the query down to its first parameter, such as "name=bad" from
            // "name=bad&hidebroken=true". It stays percent-encoded, so the table's keys must be
            // too; an "&" in the search text arrives as %26 and does not end the key early.
            const std::string first = query.substr(0, query.find('&'));
            if (auto it = answers.find(first); it != answers.end()) answer = it->second;
        }
        peer.send(
            "HTTP/1.1 " + answer.first + "\r\nContent-Type: application/json\r\nContent-Length: " +
            std::to_string(answer.second.size()) + "\r\nConnection: close\r\n\r\n" + answer.second);
    }};
};

// The program reads the directory's address once, so every test shares one fake directory
// (each with queries of its own).
FakeDirectory& fake_directory() {
    static FakeDirectory directory;
    // Initialised after `directory`, so the server already has its address when the variable is
    // set. Call this function before the first search of the process.
    static const bool pointed = [] {
        return ::setenv("ZUNAVO_RADIO_DIRECTORY", directory.server.url("").c_str(), 1) == 0;
    }();
    EXPECT_TRUE(pointed);
    return directory;
}

// One station of a directory answer, with keys the program does not read around its fields.
std::string record(std::string uuid, std::string name, std::string codec, std::string more = "",
                   const char* url = nullptr) {
    // A null `url` gives a default address built from the uuid, while "" produces a record with an
    // empty stream address.
    const std::string stream = url ? url : "http://s/" + uuid;
    // The `url` key carries a different address from `url_resolved`, so reading the wrong one
    // would show in the results. `more` must begin with a comma.
    return R"({"changeuuid":"c","stationuuid":")" + uuid + R"(","name":")" + name +
           R"(","url":"http://ignored","url_resolved":")" + stream + R"(","codec":")" + codec +
           R"(","votes":12,"geo":{"lat":1.5,"x":[[],{}]})" + more + "}";
}

TEST(RadioSearch, QueriesFiltersAndMaps) {
    FakeDirectory& directory = fake_directory();
    {
        std::lock_guard lock(directory.mutex);
        // Only "a" and "e" survive from this answer. "b" has the codec FLAC, "c" is marked hls,
        // "d" has no stream address, and the second "a" repeats a uuid.
        directory.answers["name=jazz%20%26%20blues"] = {
            "200 OK",
            "[" +
                record(
                    "a", " Alpha ", "mp3",
                    R"(,"favicon":"https://a/icon.png","bitrate":128,"homepage":"","country":"DE","tags":" ")") +
                "," + record("b", "Beta", "FLAC") + "," +
                record("c", "Gamma", "aac+", R"(,"hls":1)") + "," +
                record("d", "Delta", "ogg", "", "") + "," + record("a", "Alpha again", "MP3") +
                "," + record("e", "Eps", "AAC", R"(,"favicon":"http://e/icon.png","bitrate":0)") +
                "]"};
        // "e" was already found by name and is dropped. "f" goes because of the trailing space in
        // its codec. "d" is taken now: its earlier record was skipped, so its uuid does not count
        // as seen.
        directory.answers["tag=jazz%20%26%20blues"] = {
            "200 OK", "[" + record("e", "Eps dup", "MP3") + "," + record("f", "Phi", "Mp3 ") + "," +
                          record("g", "Gee", "AAC", R"(,"hls":0,"bitrate":null)") + "," +
                          record("d", "Delta", "OGG") + "]"};
        // The directory is shared between tests, so requests recorded earlier are cleared before
        // the targets are compared.
        directory.targets.clear();
    }
    RadioApp app;
    const Json found = app.ok("radio_search", {{"query", "  jazz & blues\t"}});
    // Name matches come first, then the new ones found by tag. Codecs are put in upper case. An
    // empty homepage, an http favicon and a bitrate of 0 turn into null, while the blank tags text
    // is kept.
    EXPECT_EQ(
        found.dump(),
        R"([{"id":0,"uuid":"a","name":"Alpha","url":"http://s/a","homepage":null,)"
        R"("favicon":"https://a/icon.png","country":"DE","codec":"MP3","bitrate":128,"tags":" "},)"
        R"({"id":0,"uuid":"e","name":"Eps","url":"http://s/e","homepage":null,"favicon":null,)"
        R"("country":null,"codec":"AAC","bitrate":null,"tags":null},)"
        R"({"id":0,"uuid":"g","name":"Gee","url":"http://s/g","homepage":null,"favicon":null,)"
        R"("country":null,"codec":"AAC","bitrate":null,"tags":null},)"
        R"({"id":0,"uuid":"d","name":"Delta","url":"http://s/d","homepage":null,"favicon":null,)"
        R"("country":null,"codec":"OGG","bitrate":null,"tags":null}])");
    std::lock_guard lock(directory.mutex);
    // The search text is trimmed before it is encoded, and the name request goes out before the
    // tag request.
    EXPECT_EQ(
        directory.targets,
        (std::vector<std::string>{
            "/json/stations/"
            "search?name=jazz%20%26%20blues&hidebroken=true&order=clickcount&reverse=true&limit=60",
            "/json/stations/"
            "search?tag=jazz%20%26%20blues&hidebroken=true&order=clickcount&reverse=true&limit="
            "60"}));
}

TEST(RadioSearch, FailuresNameTheirCause) {
    FakeDirectory& directory = fake_directory();
    {
        std::lock_guard lock(directory.mutex);
        directory.answers["name=bad"] = {"200 OK", "<html>"};
        // Thirty bytes of the record end inside the key `stationuuid`, before its closing quote.
        // With the leading bracket that makes 31 bytes, the column in the expected message.
        directory.answers["name=cut"] = {"200 OK", "[" + record("a", "A", "MP3").substr(0, 30)};
        // Only the tag request fails; the name request for "down" gets the default empty list. One
        // failed request is therefore enough to fail the whole search.
        directory.answers["tag=down"] = {"503 Service Unavailable", "[]"};
    }
    RadioApp app;
    EXPECT_EQ(
        app.err("radio_search", {{"query", "bad"}}),
        "Unexpected answer from the station directory: json: expected value at line 1 column 1");
    EXPECT_EQ(app.err("radio_search", {{"query", "cut"}}),
              "Unexpected answer from the station directory: json: EOF while parsing a string at "
              "line 1 column 31");
    EXPECT_EQ(app.err("radio_search", {{"query", "down"}}),
              "Couldn't reach the station directory: http status: 503");
    EXPECT_EQ(app.err("radio_search"),
              "invalid args `query` for command `radio_search`: command radio_search missing "
              "required key query");
}

}  // namespace
}  // namespace zunavo::testing
