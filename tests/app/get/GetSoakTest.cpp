// A soak of qubrelo-get: 300 links at -j 16 against a loopback site that misbehaves at random in
// the ways a real host does, in its lookups and in its files. Whatever it does, the run must end;
// every link is saved with exactly its bytes or fails with a reason; nothing else is left in the
// folder; the exit status says whether any link failed.
//
// The site's answers follow from one seed, drawn afresh for each run and printed. A failing run
// replays with QUBRELO_SOAK_SEED=<seed>: each sound's n-th lookup and n-th file request get the
// same answer however the run's threads interleave.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/get/CommandRun.h"
#include "tests/app/get/SavedRun.h"
#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"

namespace qubrelo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::size_t kLinks = 300;
constexpr std::uint64_t kFirstId = 10000;
// The command tries a lookup and a save this often in all (three retries each); a reused
// connection that died before answering may cost one more request per try, which libcurl sends
// by itself.
constexpr std::size_t kMostRequestsPerSound = 2 * 4;
// The run ends well before this even when the seed stacks stalls on one job; past it, it waits
// for good.
constexpr std::chrono::seconds kRunDeadline{150};

enum class Answer {
    // Good answers.
    Whole,         // the reply, or the file (to a Range request the part asked for), at once
    Slow,          // the same in pieces with pauses, far above the low-speed bound
    Moved,         // a redirect on the same host, where the answer is Whole
    WholeToRange,  // a file's whole body with 200, whether a Range was asked for or not
    // Faults the command tries again.
    ServerError,   // 500, 502 or 503
    Reset,         // the request read, then a reset
    Cut,           // part of the body, then the connection closes
    ResetMidBody,  // part of the body, then a reset
    Stall,         // nothing, for good
    StallMidBody,  // part of the body, then nothing for good
    WrongOffset,   // 206 from another byte than the one asked for
    // Faults that end the link.
    NotFound,       // 404
    BadReply,       // a lookup answered 200 with no JSON: an error page, cut JSON, nothing
    TooLarge,       // a lookup reply announced far over the command's bound
    NothingToSave,  // a lookup reply that offers no bitrate the command saves
    MovedAway,      // a redirect off the site's hosts
};

constexpr const char* NameOf(Answer answer) {
    constexpr const char* kNames[] = {"whole",
                                      "slow",
                                      "moved",
                                      "whole to a range",
                                      "server error",
                                      "reset",
                                      "cut",
                                      "reset mid-body",
                                      "stall",
                                      "stall mid-body",
                                      "wrong offset",
                                      "not found",
                                      "bad reply",
                                      "too large",
                                      "nothing to save",
                                      "moved away"};
    return kNames[static_cast<int>(answer)];
}

constexpr bool IsFault(Answer answer) { return answer > Answer::WholeToRange; }

struct Weighted {
    Answer answer;
    unsigned weight;
};

// Out of 100 lookups.
constexpr Weighted kLookupAnswers[] = {
    {Answer::Whole, 58},        {Answer::Slow, 6},      {Answer::Moved, 3},
    {Answer::ServerError, 8},   {Answer::Reset, 4},     {Answer::Cut, 4},
    {Answer::ResetMidBody, 3},  {Answer::Stall, 2},     {Answer::StallMidBody, 2},
    {Answer::NotFound, 2},      {Answer::BadReply, 3},  {Answer::TooLarge, 1},
    {Answer::NothingToSave, 2}, {Answer::MovedAway, 2},
};

// Out of 100 file requests.
constexpr Weighted kFileAnswers[] = {
    {Answer::Whole, 50},       {Answer::Slow, 6},         {Answer::Moved, 3},
    {Answer::WholeToRange, 5}, {Answer::ServerError, 6},  {Answer::Reset, 3},
    {Answer::Cut, 8},          {Answer::ResetMidBody, 6}, {Answer::Stall, 2},
    {Answer::StallMidBody, 3}, {Answer::WrongOffset, 5},  {Answer::NotFound, 2},
    {Answer::MovedAway, 1},
};

enum class Stream : std::uint32_t { Sound, Lookup, File, Link };

// The random numbers of one sound's stream: the same for a seed, a sound and an attempt whatever
// else the run did before.
class Draw {
  public:
    Draw(std::uint64_t seed, std::uint64_t id, Stream stream, std::uint64_t attempt) {
        std::seed_seq seeds{static_cast<std::uint32_t>(seed),
                            static_cast<std::uint32_t>(seed >> 32), static_cast<std::uint32_t>(id),
                            static_cast<std::uint32_t>(stream),
                            static_cast<std::uint32_t>(attempt)};
        engine_.seed(seeds);
    }

    std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : engine_() % bound; }
    bool OneIn(std::uint64_t n) { return Below(n) == 0; }
    Answer Pick(std::span<const Weighted> table) {
        unsigned total = 0;
        for (const Weighted& entry : table) total += entry.weight;
        auto at = static_cast<unsigned>(Below(total));
        for (const Weighted& entry : table) {
            if (at < entry.weight) return entry.answer;
            at -= entry.weight;
        }
        return table.front().answer;
    }

  private:
    std::mt19937_64 engine_;
};

// What a sound is: its file's size and which bitrates its reply offers.
struct Sound {
    std::uint64_t size = 0;
    std::vector<int> bitrates;  // of 32, 64 and 128; never empty
    bool source = false;        // the reply also names the uploaded file
};

Sound SoundOf(std::uint64_t seed, std::uint64_t id) {
    Draw draw(seed, id, Stream::Sound, 0);
    Sound sound;
    const std::uint64_t kind = draw.Below(10);
    if (kind == 0) {
        sound.size = 1 + draw.Below(64);  // a few bytes
    } else if (kind <= 2) {
        sound.size = 256 * 1024 + draw.Below(768 * 1024);
    } else {
        sound.size = 1024 + draw.Below(255 * 1024);
    }
    for (const int bitrate : {32, 64, 128}) {
        if (!draw.OneIn(3)) sound.bitrates.push_back(bitrate);
    }
    if (sound.bitrates.empty()) sound.bitrates.push_back(64);
    sound.source = draw.OneIn(2);
    return sound;
}

std::string SoundJson(std::uint64_t id, const Sound& sound, bool offerSaves) {
    json members = json::object();
    const std::string file = std::to_string(id) + ".mp3";
    if (offerSaves) {
        for (const int bitrate : sound.bitrates) {
            members["soundurl_" + std::to_string(bitrate)] = std::to_string(bitrate) + "/" + file;
        }
    }
    if (sound.source || !offerSaves) members["soundurl"] = "src/" + file;
    return json{{"code", 0}, {"info", {{"sound", members}}}}.dump();
}

std::optional<std::uint64_t> NumberIn(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The first byte a "Range: bytes=N-" asks for, or 0.
std::uint64_t RangeStart(const RecordedRequest& request) {
    const std::optional<std::string> range = request.Header("Range");
    if (!range || !range->starts_with("bytes=") || !range->ends_with("-")) return 0;
    return NumberIn(std::string_view(*range).substr(6, range->size() - 7)).value_or(0);
}

HeaderList Headers(std::uint64_t length, bool keepAlive, HeaderList more = {}) {
    more.emplace_back("Content-Length", std::to_string(length));
    more.emplace_back("Connection", keepAlive ? "keep-alive" : "close");
    return more;
}

// A site whose every answer is drawn: the sound-information service and the files, on one
// loopback server. It keeps what it answered each sound, to tell a link that met no fault.
class FaultySite {
  public:
    struct Log {
        std::vector<Answer> lookups;
        std::vector<Answer> files;
        bool Faulted() const {
            return std::ranges::any_of(lookups, IsFault) || std::ranges::any_of(files, IsFault);
        }
    };

    explicit FaultySite(std::uint64_t seed) : seed_(seed) {
        site_.SetHandler([this](const RecordedRequest& request) { return Respond(request); });
    }

    std::vector<std::string> HostArgs() const { return site_.Args(); }
    std::map<std::uint64_t, Log> Logs() const {
        const std::lock_guard guard(lock_);
        return logs_;
    }

  private:
    static constexpr std::string_view kQuery = SiteStandIn::kLookup;
    static constexpr std::string_view kMoved = "/moved";

    // An answer, and the draw that goes on to decide its details.
    struct Drawn {
        Answer answer;
        Draw draw;
    };

    Reply Respond(const RecordedRequest& request) {
        std::string_view target = request.target;
        const bool moved = target.starts_with(kMoved);
        if (moved) target.remove_prefix(kMoved.size());
        if (target.starts_with(kQuery)) {
            if (const auto id = NumberIn(target.substr(kQuery.size()))) {
                return Lookup(*id, Next(*id, Stream::Lookup, moved), request);
            }
        } else if (target.ends_with(".mp3")) {
            // "/<bitrate>/<id>.mp3" or "/sound/src/<id>.mp3": the same bytes for each.
            const std::size_t slash = target.rfind('/');
            if (const auto id = NumberIn(target.substr(slash + 1, target.size() - slash - 5))) {
                return File(*id, Next(*id, Stream::File, moved), request);
            }
        }
        return Reply::Http(404, "Not Found", "no such thing");
    }

    // This sound's next answer of the stream, logged; where a redirect led, a good one.
    Drawn Next(std::uint64_t id, Stream stream, bool moved) {
        constexpr std::uint64_t kMovedAttempt = 1000;
        if (moved) return {Answer::Whole, Draw(seed_, id, stream, kMovedAttempt)};
        const std::lock_guard guard(lock_);
        std::vector<Answer>& given = stream == Stream::Lookup ? logs_[id].lookups : logs_[id].files;
        Drawn next{Answer::Whole, Draw(seed_, id, stream, given.size())};
        next.answer =
            next.draw.Pick(stream == Stream::Lookup ? std::span<const Weighted>(kLookupAnswers)
                                                    : std::span<const Weighted>(kFileAnswers));
        given.push_back(next.answer);
        return next;
    }

    Reply Lookup(std::uint64_t id, Drawn drawn, const RecordedRequest& request) {
        Draw& draw = drawn.draw;
        const std::string body = SoundJson(id, SoundOf(seed_, id), true);
        const bool keepAlive = draw.OneIn(2);
        const std::size_t part = draw.Below(body.size());
        switch (drawn.answer) {
            case Answer::Whole:
                return Reply::Http(200, "OK", body, Headers(body.size(), keepAlive));
            case Answer::Slow: {
                Reply reply = Reply::Http(200, "OK", {}, Headers(body.size(), keepAlive));
                const std::size_t third = body.size() / 3;
                reply.Then(body.substr(0, third)).ThenPause(100ms);
                reply.Then(body.substr(third, third)).ThenPause(100ms);
                reply.Then(body.substr(2 * third));
                return reply;
            }
            case Answer::Moved:
                return Reply::Http(302, "Found", {},
                                   {{"Location", std::string(kMoved) + request.target}});
            case Answer::MovedAway:
                return Reply::Http(302, "Found", {},
                                   {{"Location", "http://elsewhere.example" + request.target}});
            case Answer::ServerError:
                return ServerError(draw);
            case Answer::Reset:
                return std::move(Reply::Raw({}).ThenReset());
            case Answer::Cut:
                return Reply::Http(200, "OK", body.substr(0, part),
                                   {{"Content-Length", std::to_string(body.size())}});
            case Answer::ResetMidBody:
                return std::move(Reply::Http(200, "OK", body.substr(0, part),
                                             {{"Content-Length", std::to_string(body.size())}})
                                     .ThenReset());
            case Answer::Stall:
                return std::move(Reply::Raw({}).ThenStall());
            case Answer::StallMidBody:
                return std::move(Reply::Http(200, "OK", body.substr(0, part),
                                             {{"Content-Length", std::to_string(body.size())}})
                                     .ThenStall());
            case Answer::NotFound:
                return Reply::Http(404, "Not Found", "no such sound");
            case Answer::BadReply: {
                const std::string bodies[] = {"<html><body>busy, try later</body></html>",
                                              body.substr(0, part), ""};
                return Reply::Http(200, "OK", bodies[draw.Below(3)]);
            }
            case Answer::TooLarge:
                return std::move(
                    Reply::Raw("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n{").ThenStall());
            case Answer::NothingToSave: {
                const std::string nothing = SoundJson(id, SoundOf(seed_, id), false);
                return Reply::Http(200, "OK", nothing);
            }
            case Answer::WholeToRange:
            case Answer::WrongOffset:
                break;  // not drawn for lookups
        }
        return Reply::Http(500, "Internal Server Error", "not a lookup's answer");
    }

    Reply File(std::uint64_t id, Drawn drawn, const RecordedRequest& request) {
        Draw& draw = drawn.draw;
        const std::uint64_t size = SoundOf(seed_, id).size;
        const std::uint64_t base = BodyOffsetOf(id);
        std::uint64_t from = RangeStart(request);
        if (from >= size) {
            return Reply::Http(416, "Range Not Satisfiable", {},
                               {{"Content-Range", "bytes */" + std::to_string(size)}});
        }
        const bool keepAlive = draw.OneIn(2);
        // From `first` on, as the 206 of a Range request or a 200.
        const auto partFrom = [&](std::uint64_t first, bool keep) {
            if (first == 0) return Reply::Http(200, "OK", {}, Headers(size, keep));
            return Reply::Http(206, "Partial Content", {},
                               Headers(size - first, keep,
                                       {{"Content-Range", "bytes " + std::to_string(first) + "-" +
                                                              std::to_string(size - 1) + "/" +
                                                              std::to_string(size)}}));
        };
        const std::uint64_t left = size - from;
        const std::uint64_t part = draw.Below(left);
        switch (drawn.answer) {
            case Answer::Whole:
                return std::move(partFrom(from, keepAlive).ThenGenerated(base + from, left));
            case Answer::WholeToRange:
                return std::move(partFrom(0, keepAlive).ThenGenerated(base, size));
            case Answer::Slow: {
                Reply reply = partFrom(from, keepAlive);
                const std::uint64_t piece = left / 5 + 1;
                for (std::uint64_t at = from; at < size; at += piece) {
                    reply.ThenGenerated(base + at, std::min(piece, size - at)).ThenPause(60ms);
                }
                return reply;
            }
            case Answer::Moved:
                return Reply::Http(302, "Found", {},
                                   {{"Location", std::string(kMoved) + request.target}});
            case Answer::MovedAway:
                return Reply::Http(302, "Found", {},
                                   {{"Location", "http://elsewhere.example" + request.target}});
            case Answer::ServerError:
                return ServerError(draw);
            case Answer::Reset:
                return std::move(Reply::Raw({}).ThenReset());
            case Answer::Cut:
                return std::move(partFrom(from, false).ThenGenerated(base + from, part));
            case Answer::ResetMidBody:
                return std::move(
                    partFrom(from, false).ThenGenerated(base + from, part).ThenReset());
            case Answer::Stall:
                return std::move(Reply::Raw({}).ThenStall());
            case Answer::StallMidBody:
                return std::move(
                    partFrom(from, false).ThenGenerated(base + from, part).ThenStall());
            case Answer::WrongOffset: {
                // An earlier byte than asked, or for a whole file one past the first.
                const std::uint64_t wrong = from > 0 ? draw.Below(from) : 1 + draw.Below(size - 1);
                if (wrong == from || wrong >= size) {
                    return ServerError(draw);  // a file of one byte has no other offset
                }
                Reply reply =
                    Reply::Http(206, "Partial Content", {},
                                Headers(size - wrong, false,
                                        {{"Content-Range", "bytes " + std::to_string(wrong) + "-" +
                                                               std::to_string(size - 1) + "/" +
                                                               std::to_string(size)}}));
                return std::move(reply.ThenGenerated(base + wrong, size - wrong));
            }
            case Answer::NotFound:
                return Reply::Http(404, "Not Found", "no such file");
            case Answer::BadReply:
            case Answer::TooLarge:
            case Answer::NothingToSave:
                break;  // not drawn for files
        }
        return Reply::Http(500, "Internal Server Error", "not a file's answer");
    }

    static Reply ServerError(Draw& draw) {
        static constexpr std::pair<int, const char*> kErrors[] = {
            {500, "Internal Server Error"}, {502, "Bad Gateway"}, {503, "Service Unavailable"}};
        const auto& [status, reason] = kErrors[draw.Below(3)];
        return Reply::Http(status, reason, "<html>try later</html>");
    }

    const std::uint64_t seed_;
    mutable std::mutex lock_;
    std::map<std::uint64_t, Log> logs_;
    SiteStandIn site_;  // last: it stops before the log its handler writes goes
};

// QUBRELO_SOAK_SEED, or a fresh seed. A value that is not a number is no seed to replay.
std::optional<std::uint64_t> SoakSeed() {
    const char* given = std::getenv("QUBRELO_SOAK_SEED");
    if (given == nullptr || *given == '\0') {
        std::random_device device;
        return (static_cast<std::uint64_t>(device()) << 32) | device();
    }
    return NumberIn(given);
}

std::string Answers(const std::vector<Answer>& answers) {
    std::string text;
    for (const Answer answer : answers)
        text += std::string(text.empty() ? "" : ", ") + NameOf(answer);
    return text.empty() ? "none" : text;
}

TEST(Soak, EveryLinkSavedWholeOrFailedWithAReasonAndTheRunEnds) {
    const std::optional<std::uint64_t> seed = SoakSeed();
    ASSERT_TRUE(seed) << "QUBRELO_SOAK_SEED is not a number: " << std::getenv("QUBRELO_SOAK_SEED");
    std::printf("[ SOAK     ] seed %llu (QUBRELO_SOAK_SEED=%llu replays this run)\n",
                static_cast<unsigned long long>(*seed), static_cast<unsigned long long>(*seed));
    std::fflush(stdout);
    SCOPED_TRACE("soak seed " + std::to_string(*seed));
    RecordProperty("seed", std::to_string(*seed));

    FaultySite site(*seed);
    TemporaryDirectory saves;
    // Bare ids, page links, and now and then a link without an id.
    std::vector<std::string> links;
    std::vector<bool> withId;
    std::string input;
    for (std::size_t i = 0; i < kLinks; ++i) {
        const std::string id = std::to_string(kFirstId + i);
        Draw draw(*seed, kFirstId + i, Stream::Link, 0);
        const std::uint64_t form = draw.Below(50);
        withId.push_back(form != 0);
        links.push_back(form == 0  ? "https://www.site.example/sound/player?id=" + id
                        : form % 2 ? id
                                   : "https://www.site.example/sound/player?id=1#id=" + id);
        input += links.back() + "\n";
    }
    std::vector<std::string> argv = site.HostArgs();
    argv.insert(argv.begin(), QUBRELO_GET_SOAK_DRIVER);
    for (const char* arg : {"--json", "-j", "16", "-o", "{id}.{ext}", "-i", "-", "-d"}) {
        argv.emplace_back(arg);
    }
    argv.push_back(saves.path().string());

    const auto started = std::chrono::steady_clock::now();
    const CommandResult result =
        RunCommand({.argv = argv, .input = input, .deadline = kRunDeadline});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const std::map<std::uint64_t, FaultySite::Log> logs = site.Logs();

    ASSERT_TRUE(result.exited) << "the run did not end within " << kRunDeadline.count()
                               << " s; it printed " << JsonLinesOf(result.out).size() << " of "
                               << kLinks << " lines\n"
                               << result.err;
    std::vector<json> lines = JsonLinesOf(result.out);
    json summary = TakeSummary(lines);
    ASSERT_EQ(lines.size(), kLinks) << result.err;
    std::set<std::string> saved;
    std::uint64_t savedBytes = 0;
    std::size_t failed = 0;
    std::size_t faults = 0;
    std::map<std::string, std::size_t> reasons;
    for (std::size_t i = 0; i < kLinks; ++i) {
        const json& line = lines[i];
        const std::uint64_t id = kFirstId + i;
        const FaultySite::Log log = logs.contains(id) ? logs.at(id) : FaultySite::Log{};
        faults += static_cast<std::size_t>(std::ranges::count_if(log.lookups, IsFault) +
                                           std::ranges::count_if(log.files, IsFault));
        SCOPED_TRACE("line " + std::to_string(i) + ": " + line.dump() + "\n  lookups answered: " +
                     Answers(log.lookups) + "\n  file requests answered: " + Answers(log.files));
        EXPECT_EQ(line.value("link", ""), links[i]);
        if (withId[i]) {
            EXPECT_EQ(line.value("id", ""), std::to_string(id));
        }
        EXPECT_LE(log.lookups.size(), kMostRequestsPerSound) << "lookups without end";
        EXPECT_LE(log.files.size(), kMostRequestsPerSound) << "saves tried without end";
        if (line.contains("saved")) {
            EXPECT_FALSE(line.contains("error"));
            const fs::path path = saves.path() / (std::to_string(id) + ".MP3");
            EXPECT_EQ(line.value("saved", ""), path.string());
            const std::uint64_t size = SoundOf(*seed, id).size;
            EXPECT_EQ(line.value("bytes", std::uint64_t{0}), size);
            EXPECT_TRUE(HoldsGeneratedFrom(path, BodyOffsetOf(id), size));
            saved.insert(path.filename().string());
            savedBytes += size;
            continue;
        }
        ++failed;
        ASSERT_TRUE(line.contains("error")) << "neither saved nor failed";
        EXPECT_TRUE(line["error"].is_string() && !line["error"].get<std::string>().empty());
        ++reasons[line["error"].is_string() ? line["error"].get<std::string>() : line.dump()];
        EXPECT_TRUE(result.err.starts_with(links[i] + "：") ||
                    result.err.find("\n" + links[i] + "：") != std::string::npos)
            << "no line on standard error for the failed link";
        if (withId[i]) {
            EXPECT_TRUE(log.Faulted()) << "the link met only good answers, yet failed";
        }
    }
    EXPECT_EQ(EntriesOf(saves.path()), saved) << "the folder holds more than the saves";
    EXPECT_EQ(result.exitCode, failed > 0 ? 1 : 0) << result.err;
    // The summary's figures are those of the lines, whatever the site did.
    EXPECT_EQ(summary["links"], kLinks);
    EXPECT_EQ(summary["saved"], saved.size());
    EXPECT_EQ(summary["failed"], failed);
    EXPECT_EQ(summary["interrupted"], 0);
    EXPECT_EQ(summary["bytes"], savedBytes);
    EXPECT_EQ(summary["failures"], json(reasons));
    std::printf("[ SOAK     ] %zu links in %.1f s: %zu saved, %zu failed, %zu faults answered\n",
                kLinks, seconds, saved.size(), failed, faults);
    for (const auto& [reason, count] : reasons) {
        std::printf("[ SOAK     ]   %3zu failed with \"%s\"\n", count, reason.c_str());
    }
}

}  // namespace
}  // namespace qubrelo::testing
