#include "form_fixture.h"

#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/window_budget.h"
#include "store/database_connection.h"

#include <sqlite3.h>

// A formula stopped by its budget costs the window its budget once, not at every pass: it runs
// again only when what it reads changes, or when the window can give it more time than it had.
namespace {
const QString kStopped = QStringLiteral("La fórmula tardó demasiado y se detuvo");

// Counts the statements of the scratch database that hold `marker`, while it lives.
class ScratchRuns {
public:
    explicit ScratchRuns(QString marker) : _marker(std::move(marker)) {
        sqlite3_trace_v2(DatabaseConnection::scratch().handle(), SQLITE_TRACE_STMT, &ScratchRuns::seen, this);
    }
    ~ScratchRuns() { sqlite3_trace_v2(DatabaseConnection::scratch().handle(), 0, nullptr, nullptr); }
    int count() const { return _count; }

private:
    static int seen(unsigned, void* self, void* statement, void*) {
        auto* runs = static_cast<ScratchRuns*>(self);
        if (QString::fromUtf8(sqlite3_sql(static_cast<sqlite3_stmt*>(statement))).contains(runs->_marker))
            ++runs->_count;
        return 0;
    }
    QString _marker;
    int _count = 0;
};

// A count of `[id.value]` rows: a few microseconds for 10, past any budget for two billion.
QString countOf(const QString& id, const QString& marker) {
    return QStringLiteral(
               "(WITH RECURSIVE %1(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM %1 LIMIT [%2.value]) "
               "SELECT count(*) FROM %1)")
        .arg(marker, id);
}

// Lets the window's event loop turn: what a turn may spend on formulas is whole again.
void turn() {
    waitUntil([] { return false; }, 30);
}
} // namespace

class SlowFormulas : public FormFixture {
protected:
    static QString live(const std::shared_ptr<BaseField>& f, const char* key) {
        return f->calculatedProperties.value(key);
    }
};

TEST_F(SlowFormulas, AStoppedFormulaRunsAgainOnlyWhenWhatItReadsChanges) {
    auto lim = make<PelmoTextField>("lim");
    auto other = make<PelmoTextField>("other");
    runTask(lim->setProperty("value", "2000000000"));
    auto c = make<PelmoCalculatedField>(
        "c", PropertyMap::of({{"formula", countOf("lim", "slowc") + " || [other.value]"}}));
    ScratchRuns runs(QStringLiteral("slowc"));
    runTask(c->initializeField());
    EXPECT_EQ(live(c, "errorMessage"), kStopped);
    EXPECT_EQ(live(c, "value"), "");
    EXPECT_EQ(runs.count(), 1); // the open's several passes ran it once

    // Passes that change nothing it reads, each in a turn of its own: it is not run, and says why.
    struct Pass {
        const char* name;
        std::function<void()> run;
    };
    const QList<Pass> passes{
        {"recomputed", [&] { runTask(c->recompute(BaseField::Recompute::WatchedValueSet)); }},
        {"updated", [&] { runTask(c->update()); }},
        {"values pass", [&] { runTask(c->valuesPass()); }},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.name);
        turn();
        pass.run();
        EXPECT_EQ(runs.count(), 1);
        EXPECT_EQ(live(c, "errorMessage"), kStopped);
    }

    // An input changes: it runs again, and may then finish.
    turn();
    runTask(lim->setProperty("value", "10"));
    EXPECT_EQ(runs.count(), 2);
    EXPECT_EQ(live(c, "value"), "10");
    EXPECT_EQ(live(c, "errorMessage"), "");

    // Another input changes with the slow count: run again, stopped again.
    turn();
    runTask(lim->setProperty("value", "2000000001"));
    EXPECT_EQ(runs.count(), 3);
    EXPECT_EQ(live(c, "errorMessage"), kStopped);
    turn();
    runTask(other->setProperty("value", "x"));
    EXPECT_EQ(runs.count(), 4);
    EXPECT_EQ(live(c, "errorMessage"), kStopped);
    // Back to values it was stopped with before: the same computation, not run again.
    turn();
    runTask(other->setProperty("value", ""));
    EXPECT_EQ(runs.count(), 4);
    EXPECT_EQ(live(c, "errorMessage"), kStopped);
}

TEST_F(SlowFormulas, OneTurnSpendsOneBudgetAndWhatItCutShortRunsInALaterTurn) {
    auto slowLim = make<PelmoTextField>("slowLim");
    auto lim = make<PelmoTextField>("lim");
    runTask(slowLim->setProperty("value", "2000000000"));
    // Far more than what a spent turn allows, far less than a formula's budget.
    runTask(lim->setProperty("value", "100000"));
    auto slow =
        make<PelmoCalculatedField>("slow", PropertyMap::of({{"formula", countOf("slowLim", "slows")}}));
    auto middling = make<PelmoCalculatedField>("mid", PropertyMap::of({{"formula", countOf("lim", "mids")}}));
    auto quick = make<PelmoCalculatedField>("quick", PropertyMap::of({{"formula", "[lim.value] || ' uds'"}}));
    ScratchRuns middlingRuns(QStringLiteral("mids"));
    // One turn: the slow formula spends what the turn allows formulas; the middling one is cut
    // short and says so; an ordinary one still computes.
    turn();
    runTask(slow->initializeField());
    EXPECT_EQ(WindowBudget::offer(WindowBudget::Kind::Formula), 0);
    runTask(middling->initializeField());
    runTask(quick->initializeField());
    EXPECT_EQ(live(slow, "errorMessage"), kStopped);
    EXPECT_EQ(live(middling, "errorMessage"), kStopped);
    EXPECT_EQ(middlingRuns.count(), 1);
    EXPECT_EQ(live(quick, "value"), "100000 uds");
    // Within the same turn it is not tried again.
    runTask(middling->valuesPass());
    EXPECT_EQ(middlingRuns.count(), 1);
    // A later turn gives it its own budget: it runs again with the same inputs and finishes.
    turn();
    runTask(middling->valuesPass());
    EXPECT_EQ(middlingRuns.count(), 2);
    EXPECT_EQ(live(middling, "value"), "100000");
    EXPECT_EQ(live(middling, "errorMessage"), "");
    // The slow one, stopped with its whole budget, is not.
    ScratchRuns slowRuns(QStringLiteral("slows"));
    runTask(slow->valuesPass());
    EXPECT_EQ(slowRuns.count(), 0);
    EXPECT_EQ(live(slow, "errorMessage"), kStopped);
}
