/*
 * Exercises a stack of pages where pushing a page is a coroutine that ends with a result once that
 * page leaves, however it leaves. Plain labels named after themselves serve as pages, so a test
 * can tell by object name which one is on top. The remaining tests cover the depth, the reports of
 * a changed top, the question put to a page before going back, and the lookup from a nested
 * widget.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QPointer>

#include "support/test_util.h"
#include "ui/page_stack.h"

namespace {
QWidget* page(const QString& name) {
    auto* w = new QLabel(name);
    w->setObjectName(name);
    return w;
}

// Pushes a page and records what its push gave back once it has left the stack.
struct PushRecord {
    bool done = false;
    QVariant result;
};
// Callers drop the returned task: it runs at once up to the co_await and resumes later by itself.
// It holds references, so the stack and the record must live until done is set.
QCoro::Task<> pushAndRecord(PageStack& stack, QWidget* w, PushRecord& record) {
    record.result = co_await stack.push(w);
    record.done = true;
}

// Answers the stack's question with the current value of allow, so one page can first refuse and
// then agree.
class RefusingPage : public QLabel, public BackGuard {
public:
    bool allow = false;
    QCoro::Task<bool> willPop() override { co_return allow; }
};
} // namespace

TEST(PageStack, PushCompletesWithTheResultOnceThePageIsClosed) {
    PageStack stack;
    stack.open(page("home"));
    PushRecord r;
    auto* agenda = page("agenda");
    pushAndRecord(stack, agenda, r);
    EXPECT_EQ(stack.top(), agenda);
    EXPECT_EQ(stack.currentWidget(), agenda);
    EXPECT_FALSE(r.done);
    stack.close(agenda, 42);
    // The code after the push runs from the event loop, not inside the removal.
    EXPECT_FALSE(r.done);
    ASSERT_TRUE(waitUntil([&] { return r.done; }));
    EXPECT_EQ(r.result.toInt(), 42);
    EXPECT_EQ(stack.top()->objectName(), "home");
    EXPECT_EQ(stack.depth(), 1);
}

TEST(PageStack, EveryWayOfLeavingEndsTheWait) {
    struct Case {
        const char* name;
        std::function<void(PageStack&, QWidget*)> leave;
    };
    // No way listed here hands over a result, so each must end the wait with an invalid QVariant.
    // In "closed below" the page leaves from under another one, and in "deleted" the stack is not
    // told by any call.
    const std::vector<Case> cases = {
        {"replace", [](PageStack& s, QWidget*) { s.replace(page("next")); }},
        {"reset", [](PageStack& s, QWidget*) { s.reset(page("login")); }},
        {"pop", [](PageStack& s, QWidget*) { s.pop(); }},
        {"closed below",
         [](PageStack& s, QWidget* w) {
             s.open(page("above"));
             s.close(w);
         }},
        {"deleted", [](PageStack&, QWidget* w) { delete w; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PageStack stack;
        stack.open(page("home"));
        PushRecord r;
        auto* w = page("pushed");
        pushAndRecord(stack, w, r);
        c.leave(stack, w);
        ASSERT_TRUE(waitUntil([&] { return r.done; }));
        EXPECT_FALSE(r.result.isValid());
        EXPECT_FALSE(stack.contains(w));
    }
}

TEST(PageStack, ReplaceAndResetKeepOnlyWhatTheySay) {
    PageStack stack;
    QStringList tops;
    QObject::connect(&stack, &PageStack::topChanged,
                     [&](QWidget* w) { tops << (w ? w->objectName() : "none"); });
    stack.open(page("login"));
    stack.replace(page("home"));
    stack.open(page("agenda"));
    stack.open(page("visit"));
    EXPECT_EQ(stack.depth(), 3);
    stack.reset(page("home2"));
    EXPECT_EQ(stack.depth(), 1);
    EXPECT_EQ(stack.top()->objectName(), "home2");
    EXPECT_FALSE(stack.pop()); // the last page stays
    // The reset removes three pages but reports only the new top, and the refused pop adds no
    // entry.
    EXPECT_EQ(tops, QStringList({"login", "home", "agenda", "visit", "home2"}));
}

TEST(PageStack, BackAsksThePageFirst) {
    PageStack stack;
    stack.open(page("home"));
    auto* guarded = new RefusingPage;
    QPointer<QWidget> alive(guarded);
    stack.open(guarded);
    EXPECT_FALSE(runTask(stack.maybePop()));
    EXPECT_EQ(stack.top(), guarded);
    // The refusal left the page in place, so the same page can be asked again.
    guarded->allow = true;
    EXPECT_TRUE(runTask(stack.maybePop()));
    EXPECT_EQ(stack.top()->objectName(), "home");
    EXPECT_FALSE(runTask(stack.maybePop())); // nothing below home
}

TEST(PageStack, FindsTheStackOfANestedWidget) {
    PageStack stack;
    auto* w = page("home");
    // The label is a child of the page, not a page itself, so the stack has to be found through
    // its ancestors.
    auto* inner = new QLabel(w);
    stack.open(w);
    EXPECT_EQ(PageStack::of(inner), &stack);
}
