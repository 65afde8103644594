/*
 * Keeps usage records in one SQLite table whose columns are an id, the arrival time and the fixed
 * usage field names. All SQL text is built from those names; values enter only through bound
 * parameters. open must succeed before insert or rows do anything. Each public method takes the
 * one mutex, so one thread at a time uses the shared handle. insert and rows prepare their
 * statement on every call, and the Statement holder finalises it on every return path.
 */
#include "fwserver/StatisticsStore.h"

#include <update/UsageStatistics.h>

#include <sqlite3.h>

namespace Varnel::Server
{
namespace
{
constexpr const char* tableName = "usage_statistics";
// The build fails if the value array and the field names differ in count, which keeps bind and
// column indexes in step.
static_assert(std::tuple_size_v<StatisticsValues> == usageStatisticsFieldNames.size());

struct StatementFinaliser
{
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinaliser>;

Statement prepare(sqlite3* db, const juce::String& sql)
{
    sqlite3_stmt* statement = nullptr;
    // A failed prepare gives an empty Statement, which callers test against nullptr.
    if (sqlite3_prepare_v2(db, sql.toRawUTF8(), -1, &statement, nullptr) != SQLITE_OK)
        return {};
    return Statement(statement);
}

// The column list is made of the fixed field names only, never of request
// text.
juce::String valueColumns()
{
    juce::StringArray columns;
    for (const auto* name : usageStatisticsFieldNames)
        columns.add(name);
    return columns.joinIntoString(", ");
}

juce::String createTableSql()
{
    // The AUTOINCREMENT id gives rows the arrival order that selectSql sorts by.
    juce::StringArray columns{ "id INTEGER PRIMARY KEY AUTOINCREMENT", "received_at TEXT NOT NULL" };
    for (const auto* name : usageStatisticsFieldNames)
        columns.add(juce::String(name) + " TEXT NOT NULL");
    return "CREATE TABLE IF NOT EXISTS " + juce::String(tableName) + " (" + columns.joinIntoString(", ") + ")";
}

juce::String insertSql()
{
    juce::StringArray placeholders;
    // The <= makes one more placeholder than there are fields, the first for received_at: 11
    // fields give 12.
    for (std::size_t i = 0; i <= usageStatisticsFieldNames.size(); ++i)
        placeholders.add("?");
    return "INSERT INTO " + juce::String(tableName) + " (received_at, " + valueColumns() + ") VALUES ("
           + placeholders.joinIntoString(", ") + ")";
}

juce::String selectSql()
{
    return "SELECT received_at, " + valueColumns() + " FROM " + juce::String(tableName) + " ORDER BY id";
}

bool bindText(sqlite3_stmt* statement, int index, const juce::String& text)
{
    // SQLITE_TRANSIENT has SQLite copy the text before the call returns; the explicit byte count
    // keeps any embedded NUL.
    return sqlite3_bind_text(statement, index, text.toRawUTF8(), static_cast<int>(text.getNumBytesAsUTF8()),
                             SQLITE_TRANSIENT)
           == SQLITE_OK;
}

juce::String columnText(sqlite3_stmt* statement, int index)
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, index));
    // A NULL column reads as an empty string; passing the byte count keeps the text from being cut
    // at a NUL.
    return text != nullptr ? juce::String::fromUTF8(text, sqlite3_column_bytes(statement, index)) : juce::String();
}
} // namespace

void StatisticsStore::Closer::operator()(sqlite3* database) const
{
    sqlite3_close(database);
}

StatisticsStore::StatisticsStore() = default;
StatisticsStore::~StatisticsStore() = default;

bool StatisticsStore::open(const juce::File& database, juce::String& error)
{
    const std::lock_guard lock(mutex);
    // An empty File selects ":memory:", a database that lasts only as long as the handle.
    const auto path = database == juce::File() ? juce::String(":memory:") : database.getFullPathName();

    sqlite3* opened = nullptr;
    const int status = sqlite3_open_v2(path.toRawUTF8(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db.reset(opened); // sqlite hands out a handle even on failure; it must be closed
    if (status != SQLITE_OK)
    {
        error = "cannot open statistics database '" + path + "': " + sqlite3_errstr(status);
        // Resetting closes the handle, so later calls see nullptr and return early.
        db.reset();
        return false;
    }

    // IF NOT EXISTS lets an existing file be reopened with its rows kept.
    if (sqlite3_exec(db.get(), createTableSql().toRawUTF8(), nullptr, nullptr, nullptr) != SQLITE_OK)
    {
        error = "cannot create the statistics table in '" + path + "': " + sqlite3_errmsg(db.get());
        db.reset();
        return false;
    }
    return true;
}

bool StatisticsStore::insert(const StatisticsValues& values)
{
    const std::lock_guard lock(mutex);
    if (db == nullptr)
        return false;

    const auto statement = prepare(db.get(), insertSql());
    if (statement == nullptr)
        return false;

    // Parameter 1 is the arrival time and field i goes to parameter i + 2, as SQLite counts from
    // 1; once a bind fails, the later binds are skipped and nothing is stepped.
    bool bound = bindText(statement.get(), 1, juce::Time::getCurrentTime().toISO8601(true));
    for (std::size_t i = 0; i < values.size(); ++i)
        bound = bound && bindText(statement.get(), static_cast<int>(i) + 2, values[i]);
    return bound && sqlite3_step(statement.get()) == SQLITE_DONE;
}

std::vector<StatisticsRow> StatisticsStore::rows() const
{
    const std::lock_guard lock(mutex);
    std::vector<StatisticsRow> result;
    if (db == nullptr)
        return result;

    const auto statement = prepare(db.get(), selectSql());
    // A failed prepare or a step error ends the loop, which returns the rows read so far.
    while (statement != nullptr && sqlite3_step(statement.get()) == SQLITE_ROW)
    {
        StatisticsRow row;
        row.receivedAt = columnText(statement.get(), 0);
        for (std::size_t i = 0; i < row.values.size(); ++i)
            row.values[i] = columnText(statement.get(), static_cast<int>(i) + 1);
        result.push_back(std::move(row));
    }
    return result;
}
} // namespace Varnel::Server
