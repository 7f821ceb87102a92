#include "maintenance/parallel_walk.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/work_pool.h"

namespace tamsel {
namespace {

// A folder's place in the walk's order: the positions of its ancestors'
// subfolders from the root down, so comparing keys compares when the walk
// gets there (a parent before its subfolders, which come before its later
// siblings). The sequence number tells apart folders the walk asked for
// without having seen them listed.
using Order = std::pair<std::vector<std::uint32_t>, std::uint64_t>;

// A folder's hold, and the holds of the folders above it from where it was
// listed: a folder listed ahead keeps the whole way down to it in place.
struct Held {
    FolderHold hold;
    std::shared_ptr<const Held> above;
};

struct Listing {
    bool ok = false;
    std::shared_ptr<const Held> held;  // released when the walk leaves the folder
    std::wstring names;
    struct Stored {
        std::size_t nameAt;
        std::size_t nameLength;
        std::uint32_t attributes;
        std::uint64_t size;
        std::uint64_t lastWrite;
    };
    std::vector<Stored> entries;
};

Listing listWhole(const ListAndHold& list, const std::wstring& folder, std::shared_ptr<const Held> above,
                  const std::atomic<bool>* stop) {
    Listing out;
    FolderHold hold;
    out.ok = list(
        folder, L"*",
        [&](const DirEntry& e) {
            if (stop && stop->load(std::memory_order_relaxed)) return false;
            out.entries.push_back({out.names.size(), e.name.size(), e.attributes, e.size, e.lastWrite});
            out.names.append(e.name);
            return true;
        },
        hold);
    out.held = std::make_shared<const Held>(Held{std::move(hold), std::move(above)});
    return out;
}

bool replay(const Listing& listing, const EntryVisitor& onEntry) {
    const std::wstring_view names = listing.names;
    for (const auto& s : listing.entries) {
        DirEntry e{names.substr(s.nameAt, s.nameLength), s.attributes, s.size, s.lastWrite};
        if (!onEntry(e)) break;
    }
    return listing.ok;
}

class ReadAheadWalk {
public:
    ReadAheadWalk(const ListAndHold& list, const ReadAhead& how) : list_(list), how_(how) {}

    // The listing the walk is given. The folder stays held until this
    // returns: a recursive walk returns only once it has walked everything
    // below, so the folder it is in, and every folder above, is held.
    bool serve(const std::wstring& folder, std::wstring_view pattern, const EntryVisitor& onEntry) {
        if (pattern != L"*") {
            FolderHold hold;
            return list_(folder, pattern, onEntry, hold);
        }
        Listing listing;
        bool listedAhead = false, roomMade = false;
        std::vector<std::uint32_t> place;
        std::shared_ptr<const Held> above;
        {
            std::unique_lock lock(mutex_);
            auto found = folders_.find(folder);
            if (found != folders_.end()) {
                Folder& f = found->second;
                walker_.wait(lock, [&] { return f.state != State::listing; });
                if (f.state == State::failed) {
                    // Thrown where the walk would have thrown listing it itself.
                    const std::exception_ptr failure = f.failure;
                    folders_.erase(found);
                    std::rethrow_exception(failure);
                }
                if (f.state == State::listed) {
                    roomMade = windowFullLocked();
                    listing = std::move(f.listing);
                    unread_ -= listing.entries.size();
                    --ahead_;
                    listedAhead = true;
                } else {
                    // Not started yet: listed here rather than waited for.
                    place = f.order.first;
                    above = heldLocked(f.parent);
                    queue_.erase(f.order);
                }
                folders_.erase(found);
            }
        }
        // Waking a thread is a round trip to the system under Wine: only as
        // many helpers are woken as there is new work for.
        if (roomMade) helpers_.notify_one();
        if (!listedAhead) {
            listing = listWhole(list_, folder, std::move(above), nullptr);
            Subfolders found = subfolders(folder, listing);
            std::size_t added = 0;
            {
                std::lock_guard lock(mutex_);
                open_.emplace(folder, listing.held);
                added = queueLocked(folder, place, found);
            }
            if (added == 1) helpers_.notify_one();
            if (added > 1) helpers_.notify_all();
        }
        const Leave leave{*this, folder};
        return replay(listing, onEntry);
    }

    // A helper thread's loop: lists the earliest folder the walk has yet to
    // reach, until finish().
    void help() {
        std::unique_lock lock(mutex_);
        for (;;) {
            helpers_.wait(lock, [&] {
                return done_ || (!queue_.empty() && !windowFullLocked());
            });
            if (done_) return;
            auto first = queue_.begin();
            const std::wstring folder = std::move(first->second);
            queue_.erase(first);
            Folder& f = folders_.at(folder);
            std::shared_ptr<const Held> above = heldLocked(f.parent);
            // A recursive walk that has left the folder above (it stopped
            // early) will not come here, and the folder above is no longer
            // held: nothing below it is opened.
            if (!above && !how_.lastListedFirst) {
                folders_.erase(folder);
                continue;
            }
            f.state = State::listing;
            ++ahead_;
            const std::vector<std::uint32_t> place = f.order.first;
            lock.unlock();
            // The listing and the skipping rule are the caller's code: what
            // they throw here is kept for the walk, which meets it on its own
            // thread when it comes to the folder.
            Listing listing;
            Subfolders found;
            std::exception_ptr failure;
            try {
                listing = listWhole(list_, folder, std::move(above), &done_);
                found = subfolders(folder, listing);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (done_) return;
            // Still there: the walk removes a folder only once it is listed.
            Folder& g = folders_.at(folder);
            if (failure) {
                --ahead_;  // nothing of it is held
                g.failure = failure;
                g.state = State::failed;
                walker_.notify_one();
                continue;
            }
            unread_ += listing.entries.size();
            g.listing = std::move(listing);
            g.state = State::listed;
            open_.emplace(folder, g.listing.held);
            // This helper takes the next folder itself.
            const std::size_t added = queueLocked(folder, place, found);
            walker_.notify_one();
            if (added > 1) helpers_.notify_all();
        }
    }

    void finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        helpers_.notify_all();
        walker_.notify_all();
    }

private:
    enum class State { waiting, listing, listed, failed };
    struct Folder {
        Order order;
        std::wstring parent;
        State state = State::waiting;
        Listing listing;
        std::exception_ptr failure;  // failed: what listing it threw
    };
    // Subfolders the walk will enter, with their place among their siblings.
    using Subfolders = std::vector<std::pair<std::wstring, std::uint32_t>>;

    // The walk has left a folder when serve returns for it.
    struct Leave {
        ReadAheadWalk& walk;
        const std::wstring& folder;
        ~Leave() {
            std::lock_guard lock(walk.mutex_);
            walk.open_.erase(walk.open_.find(folder));
        }
    };

    std::shared_ptr<const Held> heldLocked(const std::wstring& folder) const {
        auto found = open_.find(folder);
        return found == open_.end() ? nullptr : found->second;
    }

    Subfolders subfolders(const std::wstring& folder, const Listing& listing) const {
        Subfolders found;
        const std::wstring_view names = listing.names;
        std::uint32_t position = 0;
        for (const auto& s : listing.entries) {
            DirEntry e{names.substr(s.nameAt, s.nameLength), s.attributes, s.size, s.lastWrite};
            if (!e.isDir() || e.isReparse() || e.isDotOrDotDot()) continue;
            std::wstring path = joinPath(folder, e.name);
            if (how_.skips && how_.skips(path)) continue;
            const std::uint32_t at = position++;
            found.emplace_back(std::move(path), how_.lastListedFirst ? std::numeric_limits<std::uint32_t>::max() - at : at);
        }
        return found;
    }

    bool windowFullLocked() const { return unread_ >= how_.windowEntries || ahead_ >= how_.windowFolders; }

    // Queues the subfolders in the order the walk enters them; the number
    // queued.
    std::size_t queueLocked(const std::wstring& folder, const std::vector<std::uint32_t>& place, Subfolders& found) {
        std::size_t added = 0;
        for (auto& [path, at] : found) {
            std::vector<std::uint32_t> key = place;
            key.push_back(at);
            Order order{std::move(key), ++sequence_};
            auto [slot, isNew] = folders_.try_emplace(path);
            if (!isNew) continue;
            slot->second.order = order;
            slot->second.parent = folder;
            queue_.emplace(std::move(order), std::move(path));
            ++added;
        }
        return added;
    }

    const ListAndHold& list_;
    const ReadAhead& how_;
    std::mutex mutex_;
    std::condition_variable helpers_;  // a folder to list, room in the window, or done
    std::condition_variable walker_;   // a listing has arrived
    std::unordered_map<std::wstring, Folder> folders_;
    std::map<Order, std::wstring> queue_;   // waiting folders, earliest in the walk first
    // Listed and not yet left by the walk: held.
    std::unordered_multimap<std::wstring, std::shared_ptr<const Held>> open_;
    std::size_t unread_ = 0;                // entries listed ahead and not yet read by the walk
    std::size_t ahead_ = 0;                 // folders listed, or being listed, ahead: each holds a handle
    std::uint64_t sequence_ = 0;
    std::atomic<bool> done_{false};
};

}  // namespace

void walkWithReadAhead(const ListAndHold& list, const ReadAhead& how,
                       const std::function<void(const ListFolder& lister)>& walk) {
    ReadAheadWalk state(list, how);
    const ListFolder lister = [&state](const std::wstring& folder, std::wstring_view pattern,
                                       const EntryVisitor& onEntry) { return state.serve(folder, pattern, onEntry); };
    const unsigned threads = how.threads ? how.threads : defaultThreads();
    // Part 0 is the walk; when the pool runs the parts one after another
    // (it is busy, or there is one processor) the walk goes first and lists
    // everything itself, and the helpers find it done. What the walk throws
    // the pool throws again here once the helpers have stopped.
    runParts(threads, threads, [&](std::size_t part) {
        if (part != 0) {
            state.help();
            return;
        }
        struct Finish {
            ReadAheadWalk& state;
            ~Finish() { state.finish(); }
        } finish{state};
        walk(lister);
    });
}

std::uint64_t parallelTreeSizeBytes(const std::wstring& folder, const ListAndHold& list, unsigned threads) {
    ReadAhead how;
    how.threads = threads;
    std::uint64_t total = 0;
    walkWithReadAhead(list, how, [&](const ListFolder& lister) { total = treeSizeBytes(folder, lister); });
    return total;
}

std::uint64_t parallelBudgetedTreeSize(const std::wstring& folder, std::uint64_t& files, std::int64_t& budget,
                                       const ListAndHold& list, unsigned threads) {
    ReadAhead how;
    how.threads = threads;
    std::uint64_t total = 0;
    walkWithReadAhead(list, how,
                      [&](const ListFolder& lister) { total = budgetedTreeSize(folder, files, budget, lister); });
    return total;
}

}  // namespace tamsel
