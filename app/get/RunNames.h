#pragma once

// The file names of one run's saves, shared by its workers under one lock.
//
// Links that may share a name take their names in input order. A name needs the lookup's answer
// (the bitrate), so it cannot be fixed when the link is handed to a worker. Instead the run
// enlists each link in input order as it hands it out, and a link names its file only once every
// earlier link that may share its name has named its own or left (failed, listed, stopped); its
// number is reserved then, so the numbers follow the input. Workers take links in input order,
// so every earlier link is already running and the wait ends. Only the naming waits, downloads
// run side by side, and only for the links that may share a name: with {id} in the template, a
// link waits for the earlier links whose ids may give its name alone (the same id, or one that
// differs only in what the name mends: SaveTemplate::OrderKey), so a slow lookup holds up
// nothing else under the default names.
//
// A name taken on disk, or held by another save of the run, is stepped past from the next free
// number of its base name (remembered per base name), never by trying every number from the
// first: n links with one base name cost n placements and about n look-ups, not n * n / 2.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>

#include "app/core/SoundRecord.h"
#include "app/get/SaveTemplate.h"

namespace qubrelo::get {

class RunNames;

// One save's name. While this lives no other save of the run is given that name.
class ReservedName {
  public:
    ReservedName(ReservedName&& other) noexcept;
    ReservedName& operator=(ReservedName&&) = delete;
    ReservedName(const ReservedName&) = delete;
    ReservedName& operator=(const ReservedName&) = delete;
    ~ReservedName();

    const std::filesystem::path& path() const { return path_; }
    // Under no-clobber, when the name was taken: path() names what has it, and the link is
    // skipped.
    bool taken() const { return taken_; }

    // The names the download tries (HttpDownloadToFile's candidateName): attempt 1 is path(); a
    // later attempt, asked when something took the name meanwhile, gets the next free one and
    // holds it instead. Under no-clobber a later attempt gets an empty path: no other name.
    std::filesystem::path Candidate(int attempt);

  private:
    friend class RunNames;
    ReservedName(RunNames* names, std::string base, std::filesystem::path path, bool taken);

    RunNames* names_;  // null once moved from
    std::string base_;
    std::filesystem::path path_;
    bool taken_;
};

class RunNames {
  public:
    // Whether something has that name: a file, a directory, a dangling link.
    using TakenProbe = std::function<bool(const std::filesystem::path& path)>;

    // isTaken: empty asks the file system (lstat). Tests count or steer the look-ups with it; it
    // is called under the lock and must not call back.
    RunNames(SaveTemplate saveTemplate, std::filesystem::path directory, bool noClobber,
             TakenProbe isTaken = {});
    RunNames(const RunNames&) = delete;
    RunNames& operator=(const RunNames&) = delete;

    // Called in input order, before the link is handed to a worker, for a link with an id (one
    // without names no file).
    void Enlist(std::size_t index, std::string_view id);
    // The link names no file (it failed, listed or stopped): later links need not wait for it.
    // Nothing happens when it has decided already.
    void Withdraw(std::size_t index);

    // Waits until every link enlisted before index that may share its name has decided or
    // withdrawn (a link not enlisted waits for none), then fills the template with id, slot and
    // the date and time now, and reserves the first free numbered form of it (under no-clobber:
    // the name itself, or reports it taken). None when stop ended the wait.
    std::optional<ReservedName> Decide(std::size_t index, const std::string& id, Slot slot,
                                       const std::atomic<bool>* stop);

  private:
    friend class ReservedName;

    // Under lock_.
    bool Taken(const std::string& name) const;
    int& NextNumber(const std::string& base);
    std::string Reserve(const std::string& base);
    // For ReservedName, which takes lock_.
    std::filesystem::path ReserveAnother(const std::string& base, const std::string& held);
    void Release(const std::string& held);

    struct NextFree {
        int number = 1;
        std::list<std::string>::iterator recent;
    };

    const SaveTemplate template_;
    const std::filesystem::path directory_;
    const bool noClobber_;
    const TakenProbe isTaken_;

    std::mutex lock_;
    std::condition_variable turnChanged_;
    // Under lock_: the links enlisted that have neither decided nor withdrawn, with their order
    // keys; the names held by
    // saves still running; the next number to try per base name, the most recently used first
    // (a bounded number of them, so an endless input costs bounded memory: a base name forgotten
    // is looked up again from its first number, which is slower, never wrong).
    std::map<std::size_t, std::string> undecided_;
    std::set<std::string> held_;
    std::list<std::string> recentBases_;
    std::unordered_map<std::string, NextFree> nextFree_;
};

// A link's part in the run's names. Withdraws the link when it goes, so that a link that ends
// before naming a file, however it ends, never holds up the links after it.
class NameTurn {
  public:
    NameTurn(RunNames& names, std::size_t index) : names_(names), index_(index) {}
    ~NameTurn() { names_.Withdraw(index_); }
    NameTurn(const NameTurn&) = delete;
    NameTurn& operator=(const NameTurn&) = delete;

    std::optional<ReservedName> Decide(const std::string& id, Slot slot,
                                       const std::atomic<bool>* stop) {
        return names_.Decide(index_, id, slot, stop);
    }

  private:
    RunNames& names_;
    std::size_t index_;
};

}  // namespace qubrelo::get
