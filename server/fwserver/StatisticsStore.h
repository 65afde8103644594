#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>
#include <mutex>
#include <vector>

struct sqlite3;

namespace Varnel::Server
{
// The eleven values of one accepted usage record, in the order the tool sends
// them (device_id ... display_language). The access pair is never stored.
using StatisticsValues = std::array<juce::String, 11>;

struct StatisticsRow
{
    juce::String receivedAt; // ISO 8601 with its UTC offset
    StatisticsValues values;
};

// Accepted usage records in an SQLite table, one row each with the time it
// arrived. Values reach SQLite only as bound parameters. Safe to use from the
// server's worker threads.
class StatisticsStore
{
public:
    StatisticsStore();
    ~StatisticsStore();
    StatisticsStore(const StatisticsStore&) = delete;
    StatisticsStore& operator=(const StatisticsStore&) = delete;

    // Opens (creating when needed) the database file; without a file the
    // records are kept in memory until the store is destroyed.
    bool open(const juce::File& database, juce::String& error);

    bool insert(const StatisticsValues& values);
    std::vector<StatisticsRow> rows() const;

private:
    struct Closer
    {
        void operator()(sqlite3* db) const;
    };

    mutable std::mutex mutex;
    std::unique_ptr<sqlite3, Closer> db;
};
} // namespace Varnel::Server
