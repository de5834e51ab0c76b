/*
 * Keeps the qubrelo-get archive file: it writes and reads entry lines, picks which archive path a
 * run uses, and guards each save so an entry is added only once. Open takes the file's lock and
 * reads the whole file. After that, Contains and PlaceOnce each take lock_, and when they need to,
 * the file lock through HoldFile; ReadNew then catches up from readTo_, so entries_ also holds
 * what other runs appended. readTo_, lines_ and tornBytes_ record the end of the last whole line
 * read, the line count and the trailing bytes that have no line break yet. Enlist, AwaitTurn and
 * Withdraw order the links of one id within a run under turnLock_, which is separate from the file
 * lock.
 */
#include "app/get/Archive.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include "app/options/Language.h"
#include "app/options/PathText.h"
#include "app/options/RunOptions.h"
#include "platform/console/Console.h"
#include "platform/http/Cancellation.h"
#include "text/Utf8.h"

namespace qubrelo::get {
namespace {

// Maps each slot to the word a line uses for it. ArchiveLine dereferences its lookup here, so
// every Slot an entry can hold relies on being listed.
struct BitrateName {
    std::string_view name;
    Slot slot;
};
constexpr std::array<BitrateName, 4> kBitrates = {
    {{"32", Slot::Kbps32}, {"64", Slot::Kbps64}, {"128", Slot::Kbps128}, {"source", Slot::Source}}};

// How often a link waiting for its turn looks at its stop flag, which nothing here is told of.
constexpr std::chrono::milliseconds kStopCheck{50};

// The UTF-8 bytes of U+FEFF. ReadNew skips it only at offset 0, and ArchiveLine escapes it
// wherever it appears in an id.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The waits for another run's lock: short, as a run holds it only to place one file.
constexpr std::chrono::milliseconds kLockPoll{10};
// Said once when the lock is still held after this: a run stopped with a terminal's Ctrl-Z
// holds it for good.
constexpr std::chrono::seconds kLockWaitTold{2};

// Fields are split only on spaces and tabs; a CR is removed beforehand, and only at the line's
// end.
bool Blank(char c) { return c == ' ' || c == '\t'; }

// Whether an ASCII byte stands in a line as itself (see Archive.h).
bool Plain(unsigned char byte) { return byte > 0x20 && byte != 0x7F && byte != '%' && byte != '#'; }

// Whether a UTF-8 sequence stands in a line as itself: not a C1 control, which a terminal may
// act on, nor U+FEFF, which at the start of the file would be read as its byte-order mark.
bool PlainSequence(std::string_view sequence) {
    // C2 followed by a byte below A0 encodes U+0080 to U+009F, the C1 controls; for example, C2 85
    // is written as %C2%85.
    const bool c1 = sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
                    static_cast<unsigned char>(sequence[1]) < 0xA0;
    return !c1 && sequence != kByteOrderMark;
}

// Either case is accepted, so %2a and %2A read the same; -1 makes Unescaped reject the whole
// field.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reverses ArchiveLine's escaping. Any other byte is kept as it stands, so a line written by hand
// needs only the escapes it wants.
std::optional<std::string> Unescaped(std::string_view field) {
    std::string id;
    for (std::size_t at = 0; at < field.size(); ++at) {
        if (field[at] != '%') {
            id += field[at];
            continue;
        }
        // A '%' needs two more bytes: in "ab%4" at is 2 and at+2 equals the size 4, so the field
        // is refused rather than read past its end.
        if (at + 2 >= field.size()) return std::nullopt;
        const int high = HexValue(field[at + 1]);
        const int low = HexValue(field[at + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // "a%20b" becomes "a b".
        id += static_cast<char>(high * 16 + low);
        at += 2;
    }
    return id;
}

// Why a file cannot serve as the archive, in Chinese.
std::string Reason(const files::FileError& error) {
    // Known errno values get a short reason; any other is shown by number together with the
    // error's own message.
    switch (error.number) {
        case ENOENT:
            return "所在目录不存在";
        case ENOTDIR:
            return "路径中有一项不是目录";
        case EACCES:
        case EPERM:
            return "没有读写权限";
        case EISDIR:
            return "是目录，不是文件";
        case EROFS:
            return "文件系统只读";
        case ENOSPC:
            return "磁盘已满";
        case EINVAL:
            return "不是普通文件";
        case ENOLCK:
        case EOPNOTSUPP:
            return "该文件系统不支持文件锁";
        default:
            return "系统错误 " + std::to_string(error.number) + "（" + error.message + "）";
    }
}

// Paths are escaped before they appear in messages, so control bytes in a file name cannot act on
// the terminal.
std::string Shown(const std::filesystem::path& path) {
    return console::EscapeForTerminal(options::Utf8Text(path));
}

}  // namespace

// Walks ASCII one byte at a time and other bytes one whole UTF-8 sequence at a time. For example,
// id "a b" at 128 gives "a%20b 128".
std::string ArchiveLine(const ArchiveEntry& entry) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string line;
    const auto escape = [&line](unsigned char byte) {
        line += '%';
        line += kHex[byte >> 4];
        line += kHex[byte & 0xF];
    };
    std::string_view rest = entry.id;
    while (!rest.empty()) {
        const auto byte = static_cast<unsigned char>(rest.front());
        if (byte < 0x80) {
            if (Plain(byte)) {
                line += static_cast<char>(byte);
            } else {
                escape(byte);
            }
            rest.remove_prefix(1);
            continue;
        }
        // A byte that starts no valid sequence gets length 1 through the max, so it is escaped
        // alone and the loop always advances.
        const std::size_t length = std::max<std::size_t>(ValidUtf8Sequence(rest), 1);
        const std::string_view sequence = rest.substr(0, length);
        // A length of 1 here means an invalid lead byte, which must be escaped.
        if (length > 1 && PlainSequence(sequence)) {
            line += sequence;
        } else {
            for (const char c : sequence) escape(static_cast<unsigned char>(c));
        }
        rest.remove_prefix(length);
    }
    line += ' ';
    line += std::find_if(kBitrates.begin(), kBitrates.end(), [&entry](const BitrateName& known) {
                return known.slot == entry.slot;
            })->name;
    return line;
}

// Splits the line on runs of blanks. An id is read from its first field and a bitrate word from
// its second.
ArchiveLineRead ReadArchiveLine(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The fields between blanks.
    std::array<std::string_view, 3> fields;
    std::size_t count = 0;
    for (std::size_t at = 0; at < line.size();) {
        while (at < line.size() && Blank(line[at])) ++at;
        if (at == line.size()) break;
        std::size_t end = at;
        while (end < line.size() && !Blank(line[end])) ++end;
        // A fourth field returns at once without being stored; three fields also end up Bad below.
        if (count == fields.size()) return {ArchiveLineRead::Kind::Bad, {}};
        fields[count++] = line.substr(at, end - at);
        at = end;
    }
    // '#' marks a comment only at the start of the first field, so "4242 #x" is a bad line because
    // "#x" is no bitrate.
    if (count == 0 || fields[0].starts_with('#')) return {};
    if (count != 2) return {ArchiveLineRead::Kind::Bad, {}};
    const auto bitrate =
        std::find_if(kBitrates.begin(), kBitrates.end(),
                     [&fields](const BitrateName& known) { return known.name == fields[1]; });
    std::optional<std::string> id = Unescaped(fields[0]);
    if (bitrate == kBitrates.end() || !id) return {ArchiveLineRead::Kind::Bad, {}};
    // "a%20b%23c source" gives id "a b#c" in Slot::Source.
    return {ArchiveLineRead::Kind::Entry, {std::move(*id), bitrate->slot}};
}

Result<std::filesystem::path, UsageError> ArchivePathFor(const GetOptions& options) {
    // An empty path means the run uses no archive.
    if (options.list || options.noArchive) return std::filesystem::path();
    std::filesystem::path path = options.archive;
    if (path.empty()) {
        auto file = options::ReadSettings(options::SettingsFilePath(), options::UserLanguage());
        if (!file.ok()) return UsageError{std::move(file).error().text};
        const std::optional<std::string>& archive = file->archive;
        if (!archive) return std::filesystem::path();
        path = options::PathFromUtf8(*archive);
    }
    // Entries added to the list being read would come back as links that fail.
    for (const LinkSource& source : options.sources) {
        // The error_code overload of equivalent returns false instead of throwing, so a comparison
        // that fails counts as a different file.
        std::error_code error;
        if (source.isFile && source.text != "-" &&
            std::filesystem::equivalent(path, options::PathFromUtf8(source.text), error)) {
            return UsageError{"归档文件 " + Shown(path) + " 也是链接文件，不能两用"};
        }
    }
    return path;
}

Archive::Archive(std::filesystem::path path, files::AppendFile file)
    : path_(std::move(path)), file_(std::move(file)) {}

// tell_ is set only during the opening read, so its warnings reach the caller at once. It is
// cleared afterwards, and later Warn calls collect into warnings_ for TakeWarnings.
Result<std::unique_ptr<Archive>> Archive::Open(
    const std::filesystem::path& path, const std::function<void(const std::string&)>& tell) {
    const auto refused = [&path](const std::string& reason) {
        return Failure{0, "无法使用归档文件 " + Shown(path) + "：" + reason};
    };
    auto file = files::AppendFile::Open(path);
    if (!file.ok()) return refused(Reason(file.error()));
    std::unique_ptr<Archive> archive(new Archive(path, std::move(*file)));
    archive->tell_ = tell;
    {
        const std::lock_guard guard(archive->lock_);
        std::string problem;
        // Opened before any worker runs: nothing stops the wait but the other run.
        const std::optional<files::AppendFileLock> held = archive->HoldFile(problem, nullptr);
        // On failure, the partly built archive is discarded by the return, and problem already
        // names the file.
        if (!held || !archive->ReadNew(*held, problem)) {
            return Failure{0, std::move(problem)};
        }
        archive->tell_ = nullptr;
    }
    return archive;
}

// When the size equals readTo_ plus tornBytes_, nothing changed and no file lock is taken. For
// example, after reading 20 bytes with a 3-byte torn tail, a size of 23 means there is nothing
// new.
bool Archive::Contains(const ArchiveEntry& entry, const std::atomic<bool>* stop) {
    const std::string line = ArchiveLine(entry);
    const std::lock_guard guard(lock_);
    const auto size = file_.Size();
    if (size.ok() && *size != readTo_ + tornBytes_) {
        // Another run added to it. When it cannot be read now, the entries known decide, and
        // the save's own look under the lock says what is wrong.
        std::string problem;
        if (const std::optional<files::AppendFileLock> held = HoldFile(problem, stop)) {
            if (!ReadNew(*held, problem)) Warn("qubrelo-get：" + problem + "\n");
        }
    }
    return entries_.contains(line);
}

// Runs in this order: file lock, catch up, check, place, append. place runs under the lock, so
// other runs see the file's name and its entry appear together.
Archive::PlaceResult Archive::PlaceOnce(const ArchiveEntry& entry,
                                        const std::function<bool()>& place,
                                        const std::atomic<bool>* stop) {
    const std::string line = ArchiveLine(entry);
    const std::lock_guard guard(lock_);
    std::string problem;
    const std::optional<files::AppendFileLock> held = HoldFile(problem, stop);
    if (!held) {
        // HoldFile leaves problem empty only when stopped, and that empty problem tells Stopped
        // apart from Failed.
        return {problem.empty() ? Placing::Stopped : Placing::Failed, problem};
    }
    if (!ReadNew(*held, problem)) return {Placing::Failed, problem};
    if (entries_.contains(line)) return {Placing::Archived, {}};
    if (!place()) return {Placing::NotPlaced, {}};
    // A last line without its break gets one first: the entry stands on a line of its own and
    // the torn line stays as it was.
    const std::string added = (tornBytes_ > 0 ? "\n" : "") + line + "\n";
    if (const auto appended = file_.Append(*held, added); !appended.ok()) {
        return {Placing::Failed,
                "无法写入归档文件 " + Shown(path_) + "：" + Reason(appended.error())};
    }
    // Example: readTo_ 20 with a 5-byte torn tail, and line "77 64". The append writes "\n77
    // 64\n", so readTo_ becomes 26 and then 32, which is the file's new length of 25 plus 7.
    entries_.insert(line);
    if (tornBytes_ > 0) {
        // The torn line is a whole line now; read as one by the next run, not by this one.
        ++lines_;
        readTo_ += tornBytes_ + 1;
        tornBytes_ = 0;
    }
    ++lines_;
    readTo_ += line.size() + 1;
    return {Placing::Placed, {}};
}

void Archive::Enlist(std::size_t index, std::string_view id) {
    const std::lock_guard guard(turnLock_);
    // enlisted_ is a std::map keyed by index, so AwaitTurn's scan from begin() up to its own entry
    // covers exactly the smaller indexes.
    enlisted_.emplace(index, id);
}

bool Archive::AwaitTurn(std::size_t index, const std::atomic<bool>* stop) {
    std::unique_lock guard(turnLock_);
    const auto own = enlisted_.find(index);
    // An index never enlisted goes at once.
    if (own == enlisted_.end()) return true;
    const auto earlierOfId = [&] {
        return std::any_of(enlisted_.begin(), own,
                           [&own](const auto& earlier) { return earlier.second == own->second; });
    };
    // The wait is timed because the stop flag never notifies turnChanged_. own stays valid because
    // erasing other map entries does not invalidate it.
    while (earlierOfId()) {
        if (StopRequested(stop)) return false;
        turnChanged_.wait_for(guard, kStopCheck);
    }
    return true;
}

void Archive::Withdraw(std::size_t index) {
    {
        const std::lock_guard guard(turnLock_);
        if (enlisted_.erase(index) == 0) return;
    }
    // Notifies only when an entry was actually erased, after releasing turnLock_.
    turnChanged_.notify_all();
}

std::string Archive::TakeWarnings() {
    const std::lock_guard guard(lock_);
    // Warn appends to warnings_ from worker threads under lock_, so taking them needs the same
    // lock.
    return std::exchange(warnings_, {});
}

// Polls TryLock every kLockPoll; an empty lock means another process holds it. The single notice
// goes through Warn, so during Open it is shown at once.
std::optional<files::AppendFileLock> Archive::HoldFile(std::string& problem,
                                                       const std::atomic<bool>* stop) {
    const auto start = std::chrono::steady_clock::now();
    bool told = false;
    for (;;) {
        auto held = file_.TryLock();
        if (!held.ok()) {
            problem = "无法锁定归档文件 " + Shown(path_) + "：" + Reason(held.error());
            return std::nullopt;
        }
        if (*held) return std::move(*held);
        if (StopRequested(stop)) return std::nullopt;
        if (!told && std::chrono::steady_clock::now() - start >= kLockWaitTold) {
            told = true;
            Warn("qubrelo-get：正在等待归档文件 " + Shown(path_) +
                 " 的锁（另一个 qubrelo-get 正在使用它）\n");
        }
        std::this_thread::sleep_for(kLockPoll);
    }
}

bool Archive::ReadNew(const files::AppendFileLock& held, std::string& problem) {
    std::string bytes;
    // Reads from readTo_, so a torn tail is read again each time and parsed once its line break
    // arrives.
    if (const auto read = file_.ReadFrom(held, readTo_, bytes); !read.ok()) {
        problem = "无法读取归档文件 " + Shown(path_) + "：" + Reason(read.error());
        return false;
    }
    std::string_view rest = bytes;
    // A byte-order mark is skipped only at offset 0; readTo_ moves past it so later reads start
    // after it.
    if (readTo_ == 0 && rest.starts_with(kByteOrderMark)) {
        rest.remove_prefix(kByteOrderMark.size());
        readTo_ += kByteOrderMark.size();
    }
    for (std::size_t end = rest.find('\n'); end != std::string_view::npos; end = rest.find('\n')) {
        ++lines_;
        const ArchiveLineRead read = ReadArchiveLine(rest.substr(0, end));
        if (read.kind == ArchiveLineRead::Kind::Entry) {
            // Entries are kept in ArchiveLine's form, so a hand-written "%342 128" matches "42
            // 128".
            entries_.insert(ArchiveLine(read.entry));
        } else if (read.kind == ArchiveLineRead::Kind::Bad) {
            Warn("qubrelo-get：归档文件 " + Shown(path_) + " 第 " + std::to_string(lines_) +
                 " 行无法识别，已跳过：" + console::EscapeForTerminal(rest.substr(0, end)) + "\n");
        }
        // lines_ counts comment and blank lines too, so the numbers in warnings match the file's
        // line numbers.
        readTo_ += end + 1;
        rest.remove_prefix(end + 1);
    }
    tornBytes_ = rest.size();
    // tornWarnedAt_ records where the torn line starts, so the same tail read again by each
    // Contains or PlaceOnce is warned about once. Its starting maximum value lets the first torn
    // tail at any offset be reported.
    if (tornBytes_ > 0 && tornWarnedAt_ != readTo_) {
        tornWarnedAt_ = readTo_;
        Warn("qubrelo-get：归档文件 " + Shown(path_) + " 第 " + std::to_string(lines_ + 1) +
             " 行没有换行符，可能没有写完，已忽略（仍留在文件中）：" +
             console::EscapeForTerminal(rest) + "\n");
    }
    return true;
}

void Archive::Warn(const std::string& line) {
    if (tell_) {
        tell_(line);
    } else {
        warnings_ += line;
    }
}

}  // namespace qubrelo::get
