#pragma once

// Ids and -o templates that make names Windows, a FAT/exFAT stick or the tool's own cleanup of
// dead partial files would refuse, change or delete, each with the name qubrelo-get must save
// it under: the same on Linux and on Windows, byte for byte. The Linux suite
// (HostileNamesTest.cpp) and the one under wine (win32/GetExeTest.cpp) run this one table end
// to end against HostileSite, through the checks at the end, each with its own way to start
// the program.
//
// Rows of one template run as one batch, in the table's order: names that end up alike are
// numbered in that order (" (2)").

#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/platform/http/SiteStandIn.h"
#include "tests/platform/http/TestServer.h"
#include "text/CodePage.h"

namespace qubrelo::testing {

struct HostileName {
    const char* label;
    std::string outputTemplate;  // -o
    std::string id;              // the link's id
    // The name saved; empty when the template is a usage error, whose message holds refusal.
    std::string name;
    std::string refusal;
};

inline std::string RepeatedText(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

inline const std::vector<HostileName>& HostileNames() {
    // 234 bytes: the longest name, whose partial file's name is 255 bytes.
    constexpr std::size_t kLongest = 234;
    static const std::vector<HostileName> kNames = {
        // Hidden names and the cleanup's own tag.
        {"one dot", "{id}", ".", "_", ""},
        {"two dots", "{id}", "..", "__", ""},
        {"a dotfile", "{id}", ".bash_profile", "_bash_profile", ""},
        {"the partial tag", "{id}", ".song.qubrelo-part-ABC123", "_song_qubrelo-part-ABC123", ""},
        // Windows' device names.
        {"CON", "{id}", "CON", "CON_", ""},
        {"nul", "{id}", "nul", "nul_", ""},
        {"Com9", "{id}", "Com9", "Com9_", ""},
        {"LPT1.txt", "{id}", "LPT1.txt", "LPT1_.txt", ""},
        {"a device name, spaces and an extension", "{id}", "aux .mp3", "aux_ .mp3", ""},
        // Characters Windows and FAT/exFAT refuse: all become "_", the names that then meet are
        // numbered.
        {"asterisk", "{id}", "a*b", "a_b", ""},
        {"question mark", "{id}", "a?b", "a_b (2)", ""},
        {"double quote", "{id}", "a\"b", "a_b (3)", ""},
        {"angle brackets", "{id}", "a<b>", "a_b_", ""},
        {"vertical bar", "{id}", "a|b", "a_b (4)", ""},
        {"colon", "{id}", "a:b", "a_b (5)", ""},
        // Windows drops a trailing dot or space.
        {"trailing dot", "{id}", "x.", "x_", ""},
        {"trailing space", "{id}", "y ", "y_", ""},
        {"the name a trailing dot became", "{id}", "x_", "x_ (2)", ""},
        // Length: 255 bytes of UTF-8 fit Linux, and 255 UTF-16 units fit Windows and exFAT.
        {"a name of 255 bytes", "{id}", std::string(251, 'n') + ".MP3",
         std::string(kLongest - 4, 'n') + ".MP3", ""},
        {"a name of 255 bytes again", "{id}", std::string(251, 'n') + ".MP3",
         std::string(kLongest - 8, 'n') + " (2).MP3", ""},
        {"255 Chinese characters", "{id}", RepeatedText("歌", 255),
         RepeatedText("歌", kLongest / 3), ""},
        {"an ordinary id", "{id}", "4242", "4242", ""},
        // The same through a template with an extension.
        {"CON before the extension", "{id}.{ext}", "CON", "CON_.MP3", ""},
        {"colon before the extension", "{id}.{ext}", "a:b", "a_b.MP3", ""},
        {"trailing dot before the extension", "{id}.{ext}", "x.", "x_.MP3", ""},
        {"255 Chinese characters before the extension", "{id}.{ext}", RepeatedText("歌", 255),
         RepeatedText("歌", (kLongest - 4) / 3) + ".MP3", ""},
        // A template of the user's may hide its files; an id may not.
        {"a template beginning with a dot", ".{id}.{ext}", "5004", ".5004.MP3", ""},
        {"a dotfile id after the template's dot", ".{id}.{ext}", ".profile", "._profile.MP3", ""},
        // The tag made of an id and the template's text.
        {"the tag across the id and the template", "{id}-part-{bitrate}", "x.qubrelo",
         "x_qubrelo-part-128", ""},
        // Templates whose own text breaks the rules: usage errors that say what.
        {"a template holding the tag", ".x.qubrelo-part-{id}", "1", "", "不能含有 .qubrelo-part-"},
        {"a template with a colon", "a:{id}", "1", "", "不能含有字符 :"},
        {"a template with an asterisk", "{id}*", "1", "", "不能含有字符 *"},
        {"a template with a question mark", "{id}?.{ext}", "1", "", "不能含有字符 ?"},
        {"a template with angle brackets", "<{id}>", "1", "", "不能含有字符 <"},
        {"a template with a vertical bar", "{id}|{bitrate}", "1", "", "不能含有字符 |"},
        {"a template with double quotes", "\"{id}\"", "1", "", "不能含有字符 \""},
        {"a template of a device name", "CON.{ext}", "1", "", "设备名 CON"},
        {"a template ending in a dot", "{id}.", "1", "", "不能以 . 结尾"},
        {"a template ending in a space", "{id} ", "1", "", "不能以空格结尾"},
    };
    return kNames;
}

// The table's accepted rows by template, each template's rows in the table's order.
inline std::vector<std::pair<std::string, std::vector<HostileName>>> HostileBatches() {
    std::vector<std::pair<std::string, std::vector<HostileName>>> batches;
    for (const HostileName& row : HostileNames()) {
        if (row.name.empty()) continue;
        auto batch = batches.begin();
        while (batch != batches.end() && batch->first != row.outputTemplate) ++batch;
        if (batch == batches.end()) {
            batches.emplace_back(row.outputTemplate, std::vector<HostileName>{});
            batch = batches.end() - 1;
        }
        batch->second.push_back(row);
    }
    return batches;
}

// The link of an id.
inline std::string HostileLink(const std::string& id) {
    return "https://www.site.example/sound/player#id=" + id;
}

// What the stand-in serves for id: its own bytes, so a file under another row's name shows.
inline std::string HostileBytes(const std::string& id) {
    std::string bytes;
    while (bytes.size() < 3000) bytes += id + "\n" + std::to_string(bytes.size()) + "\x01\xff";
    return bytes;
}

// A dead partial file of the tool's for a save name, as a writer killed half-way leaves it.
inline std::string DeadPartialName(const std::string& name) {
    return "." + name + ".qubrelo-part-Zz9Zz9";
}

// Files a folder may hold that look like partial files but are not the tool's, or are the
// user's own dotfiles: they stay through every save.
inline const std::map<std::string, std::string>& KeptFiles() {
    static const std::map<std::string, std::string> kKept = {
        {".bash_profile", "the user's own"},
        {".x.part-abc123", "another program's partial file"},
        {"keep.qubrelo-part-Ab12Cd", "not hidden"},
        {".a.qubrelo-part-Ab12C", "one letter short"},
    };
    return kKept;
}

// The site for the table: the sound-information service answers every id of the table with a
// 128 kbit/s file of the id's own bytes.
class HostileSite {
  public:
    HostileSite() {
        for (const HostileName& row : HostileNames()) {
            if (!indexes_.contains(row.id)) {
                indexes_.emplace(row.id, ids_.size());
                ids_.push_back(row.id);
            }
        }
        site_.SetHandler([this](const RecordedRequest& request) { return Answer(request); });
    }

    std::vector<std::string> Args(std::vector<std::string> more) const {
        return site_.Args(std::move(more));
    }
    std::size_t RequestCount() const { return site_.RequestCount(); }

  private:
    static int HexDigit(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    }

    // The id a lookup asks for: percent-encoded code page 936, as the tool sends it.
    static std::string RequestedId(std::string_view encoded) {
        std::string text;
        for (std::size_t at = 0; at < encoded.size(); ++at) {
            const bool escaped = encoded[at] == '%' && at + 2 < encoded.size() &&
                                 HexDigit(encoded[at + 1]) >= 0 && HexDigit(encoded[at + 2]) >= 0;
            if (escaped) {
                text +=
                    static_cast<char>(HexDigit(encoded[at + 1]) * 16 + HexDigit(encoded[at + 2]));
                at += 2;
            } else {
                text += encoded[at];
            }
        }
        return TextToUtf8(text);
    }

    Reply Answer(const RecordedRequest& request) const {
        static constexpr std::string_view kFiles = "/f/";
        const std::string_view target = request.target;
        if (SiteStandIn::IsLookup(request)) {
            const auto found = indexes_.find(RequestedId(SiteStandIn::LookupId(request)));
            if (found == indexes_.end()) return Reply::Http(404, "Not Found", "no such sound");
            const nlohmann::json reply = {
                {"code", 0},
                {"info",
                 {{"sound", {{"soundurl_128", "f/" + std::to_string(found->second) + ".mp3"}}}}}};
            return Reply::Http(200, "OK", reply.dump());
        }
        if (target.starts_with(kFiles) && target.ends_with(".mp3")) {
            const std::string_view number =
                target.substr(kFiles.size(), target.size() - kFiles.size() - 4);
            std::size_t index = 0;
            const auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), index);
            if (error == std::errc() && end == number.data() + number.size() &&
                index < ids_.size()) {
                return Reply::Http(200, "OK", HostileBytes(ids_[index]));
            }
        }
        return Reply::Http(404, "Not Found", "missing");
    }

    std::map<std::string, std::size_t> indexes_;  // set before the handler, then read only
    std::vector<std::string> ids_;
    SiteStandIn site_;  // last: it stops before the tables its handler reads go
};

// --- The checks, alike on both systems --------------------------------------------------------

// How a run of qubrelo-get ended.
struct HostileRun {
    bool ended = false;  // by itself, in time
    int exitCode = -1;
    std::string out;
    std::string err;
};
// Runs qubrelo-get pointed at the site with these arguments.
using HostileRunner = std::function<HostileRun(const std::vector<std::string>& args)>;

// Paths from and to UTF-8, alike on both systems (on Windows a narrow path is not UTF-8).
inline std::filesystem::path HostilePath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string HostileText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

inline std::string HostileFileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::set<std::string> HostileEntries(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(HostileText(entry.path().filename()));
    }
    return names;
}

// What a folder holds before the table's saves: a dead partial file for every name the table
// saves under, and the files that must stay (KeptFiles).
inline void PlantDeadPartialsAndKeptFiles(const std::filesystem::path& folder) {
    for (const HostileName& row : HostileNames()) {
        if (!row.name.empty()) {
            std::ofstream(folder / HostilePath(DeadPartialName(row.name)), std::ios::binary)
                << "dead";
        }
    }
    for (const auto& [name, content] : KeptFiles()) {
        std::ofstream(folder / HostilePath(name), std::ios::binary) << content;
    }
}

enum class HostileReport { Json, Text };

// Saves every batch of the table into folder (given to -d as its UTF-8 text), each batch as one
// run, and checks the reports against the table; then the folder against the names reported.
inline void SaveTheHostileTable(const HostileRunner& run, const std::string& folder,
                                HostileReport report) {
    std::set<std::string> expected;
    for (const auto& [name, content] : KeptFiles()) expected.insert(name);
    for (const auto& [outputTemplate, rows] : HostileBatches()) {
        SCOPED_TRACE("-o " + outputTemplate);
        std::vector<std::string> args{"-o", outputTemplate, "-d", folder};
        if (report == HostileReport::Json) args.emplace_back("--json");
        for (const HostileName& row : rows) args.push_back(HostileLink(row.id));
        const HostileRun result = run(args);
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> lines;
        std::istringstream out(result.out);
        for (std::string line; std::getline(out, line);) {
            if (line.ends_with('\r')) line.pop_back();
            lines.push_back(line);
        }
        if (report == HostileReport::Json) {
            // The run's summary comes last, and counts every link saved.
            ASSERT_FALSE(lines.empty()) << result.err;
            const nlohmann::json last = nlohmann::json::parse(lines.back(), nullptr, false);
            ASSERT_TRUE(last.is_object() && last.contains("summary")) << lines.back();
            EXPECT_EQ(last["summary"].value("saved", 0u), rows.size()) << lines.back();
            lines.pop_back();
        }
        ASSERT_EQ(lines.size(), rows.size()) << result.out << result.err;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const HostileName& row = rows[i];
            SCOPED_TRACE(row.label);
            const std::string path = HostileText(HostilePath(folder) / HostilePath(row.name));
            const std::size_t size = HostileBytes(row.id).size();
            if (report == HostileReport::Json) {
                const nlohmann::json line = nlohmann::json::parse(lines[i]);
                EXPECT_EQ(line.value("saved", ""), path);
                EXPECT_EQ(line.value("bytes", 0u), size);
            } else {
                EXPECT_EQ(lines[i], "已保存 " + path + "（" + std::to_string(size) + " 字节）");
            }
            expected.insert(row.name);
        }
    }
    // The names on disk are the names reported, and nothing else is there: no dotfile of an id,
    // no dead partial file of any name shape.
    const std::set<std::string> entries = HostileEntries(HostilePath(folder));
    for (const std::string& name : expected) {
        EXPECT_TRUE(entries.contains(name)) << "reported, or kept, but not in the folder: " << name;
    }
    for (const std::string& name : entries) {
        EXPECT_TRUE(expected.contains(name))
            << "in the folder, but neither reported nor kept: " << name;
    }
    for (const HostileName& row : HostileNames()) {
        if (row.name.empty()) continue;
        EXPECT_TRUE(HostileFileBytes(HostilePath(folder) / HostilePath(row.name)) ==
                    HostileBytes(row.id))
            << row.label << ": " << row.name << " does not hold the bytes served for its id";
    }
    for (const auto& [name, content] : KeptFiles()) {
        EXPECT_EQ(HostileFileBytes(HostilePath(folder) / HostilePath(name)), content);
    }
}

// A later save in the folder leaves every saved file alone: none of them is taken for a dead
// partial file (an id holding the partial tag was, and went).
inline void SaveOnceMoreAndKeepEverything(const HostileRunner& run, const std::string& folder) {
    std::set<std::string> before = HostileEntries(HostilePath(folder));
    const HostileRun result = run({"-o", "{id}", "-d", folder, HostileLink("4242")});
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    before.insert("4242 (2)");
    EXPECT_EQ(HostileEntries(HostilePath(folder)), before);
}

// Templates whose own text breaks the rules end the run with 2 and say why, before anything is
// asked or saved.
inline void RefuseTheHostileTemplates(const HostileRunner& run, const HostileSite& site,
                                      const std::string& folder) {
    for (const HostileName& row : HostileNames()) {
        if (!row.name.empty()) continue;
        SCOPED_TRACE(row.label);
        const HostileRun result =
            run({"-o", row.outputTemplate, "-d", folder, HostileLink(row.id)});
        ASSERT_TRUE(result.ended);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        EXPECT_NE(result.err.find(row.refusal), std::string::npos) << result.err;
        EXPECT_TRUE(result.out.empty()) << result.out;
    }
    EXPECT_EQ(site.RequestCount(), 0u);
    EXPECT_TRUE(std::filesystem::is_empty(HostilePath(folder)));
}

}  // namespace qubrelo::testing
