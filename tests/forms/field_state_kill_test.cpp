// A program killed while the user types keeps, for every field, the last value whose change was
// acknowledged (the store committed it; the typing does not wait for that). The typing runs in a child
// process (this test binary started again with the child's test selected) that reports each acknowledged
// change on its standard output and is killed with SIGKILL in the middle of it.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QProcess>

#include "core/guarded.h"
#include "core/ordered_json.h"
#include "forms/base_field.h"
#include "forms/form_model.h"
#include "records/form_field.h"
#include "store/database_handler.h"
#include "support/qstring_printer.h"
#include "support/test_util.h"

#include <cstdio>
#include <cstdlib>

namespace {

const char* childDataVariable = "PELMO_TYPING_CHILD_DATA";
constexpr int kTyped = 4;
constexpr int kExitChanges = 200;

Form typingForm() {
    QString xml = QStringLiteral("<form><fields>");
    for (int i = 0; i < kTyped; ++i)
        xml +=
            QStringLiteral(
                "<field type=\"textField\" internalName=\"t%1\"><id>t%1</id><label>Texto %1</label></field>")
                .arg(i);
    // A calculated field over the first text field: each keystroke there stores two rows.
    xml += QStringLiteral("<field type=\"calculatedField\" internalName=\"total\"><id>total</id>"
                          "<formula>[t0.value] || '!'</formula></field></fields></form>");
    Form f;
    f._id = 1;
    f.serverId = 70;
    f.formVersion = 1;
    f.formName = QStringLiteral("Tecleo");
    f.formXML = xml;
    f.originalFormId = 70;
    return f;
}

// The value typed at change n: a growing text, so that rows change length as they do while typing.
QString typedValue(int n) {
    QString text;
    for (int i = 0; i <= n; ++i) {
        text += QChar(u'a' + i % 26);
        if (text.size() > 40)
            text.clear();
    }
    return QString::number(n) + text;
}

// A change is acknowledged once the store has committed it; the typing goes on meanwhile.
QCoro::Task<> acknowledge(QString fieldId, QString value) {
    const bool landed = co_await StoreWriter::drained();
    if (!landed)
        co_return; // not in the file: nothing to acknowledge
    std::printf("%s=%s\n", qPrintable(fieldId), qPrintable(value));
    std::fflush(stdout);
}

// The typing form of a child, set up in the parent's store.
FormModel childForm() {
    qputenv("XDG_DATA_HOME", qgetenv(childDataVariable));
    const FormModel model = runTask(FormModel::loadFromXml(typingForm(), QStringLiteral("k-1"), 5, 6, 70,
                                                           QStringLiteral("-1"), -1, std::nullopt));
    for (const auto& f : model.fields)
        runTask(f->initializeField());
    return model;
}

// Starts this binary again as a child running `test`, on this process's store.
void startChild(QProcess& child, const QString& test) {
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(childDataVariable, qEnvironmentVariable("XDG_DATA_HOME"));
    env.insert("TMPDIR", qEnvironmentVariable("HOME"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + test});
}

// The child: types into the fields in turn until it is killed; one line per acknowledged change.
TEST(FieldTypingChild, TypesUntilKilled) {
    if (qEnvironmentVariableIsEmpty(childDataVariable))
        GTEST_SKIP() << "runs only as the child process of FieldStateKill";
    const FormModel model = childForm();
    for (int n = 0;; ++n) {
        const auto& field = model.fields.at(n % kTyped);
        const QString value = typedValue(n);
        runTask(field->setProperty(QStringLiteral("value"), value));
        Guarded::start(acknowledge(field->realId, value));
        // Several changes wait for the disk at a time, as when a user types faster than it writes.
        if (n % 8 == 7)
            waitForStoreWrites();
        QCoreApplication::processEvents();
    }
}

// The child of FieldStateExit: many changes handed over without a wait, then the program ends at
// once. Ending the program waits for every write handed over.
TEST(FieldTypingChild, EndsRightAfterTyping) {
    if (qEnvironmentVariableIsEmpty(childDataVariable))
        GTEST_SKIP() << "runs only as the child process of FieldStateExit";
    const FormModel model = childForm();
    for (int n = 0; n < kExitChanges; ++n)
        runTask(model.fields.at(n % kTyped)->setProperty(QStringLiteral("value"), typedValue(n)));
    std::exit(0);
}

QString storedValue(const QString& json) {
    for (const auto& [name, value] : OrderedJson::read(json).value<OrderedJson::Object>())
        if (name == QStringLiteral("calculatedProperties"))
            for (const auto& [key, v] : value.value<OrderedJson::Object>())
                if (key == QStringLiteral("value"))
                    return v.toString();
    return QStringLiteral("<none>");
}

// The change number at the start of a typed value.
int changeNumber(const QString& value) {
    qsizetype digits = 0;
    while (digits < value.size() && value.at(digits).isDigit())
        ++digits;
    return digits ? value.left(digits).toInt() : -1;
}

// Reads the complete "field=value" lines of `pending` into `acknowledged`; returns how many.
int readAcknowledged(QByteArray& pending, QMap<QString, QString>& acknowledged) {
    int lines = 0;
    qsizetype end;
    while ((end = pending.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(pending.left(end));
        pending.remove(0, end + 1);
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (!line.startsWith(QLatin1Char('t')) || eq < 0)
            continue; // gtest's own lines
        acknowledged[line.left(eq)] = line.mid(eq + 1);
        ++lines;
    }
    return lines;
}

TEST(FieldStateKill, LastAcknowledgedValueOfEachFieldSurvivesKill) {
    // The parent's store exists before the child opens it.
    runTask(DatabaseHandler::database());
    DatabaseHandler::closeForTesting();

    QMap<QString, QString> acknowledged; // field -> last acknowledged value
    // Killed early and later in a run; the second run starts again on the rows the first left.
    for (const int killAfter : {40, 300}) {
        QProcess child;
        startChild(child, QStringLiteral("FieldTypingChild.TypesUntilKilled"));
        ASSERT_TRUE(child.waitForStarted(10000));
        int lines = 0;
        QByteArray pending;
        while (lines < killAfter && child.state() == QProcess::Running && child.waitForReadyRead(20000)) {
            pending += child.readAllStandardOutput();
            lines += readAcknowledged(pending, acknowledged);
        }
        ASSERT_GE(lines, killAfter) << "the child stopped typing";
        child.kill(); // SIGKILL: no clean-up of any kind
        child.waitForFinished(5000);
        // Changes acknowledged before the kill whose lines were not read yet.
        pending += child.readAllStandardOutput();
        readAcknowledged(pending, acknowledged);
    }

    sql::Database* db = runTask(DatabaseHandler::database());
    EXPECT_EQ(db->query("PRAGMA integrity_check").first().at(0).toString(), "ok");
    ASSERT_EQ(acknowledged.size(), kTyped);
    QMap<QString, QString> stored;
    for (const FormField& row : runTask(FormFieldDatabaseHandler().getAll()))
        stored[StoredFieldKey::decode(row.key).fieldId] = storedValue(row.json);
    for (auto it = acknowledged.cbegin(); it != acknowledged.cend(); ++it) {
        const QString value = stored.value(it.key(), QStringLiteral("<no row>"));
        // The last acknowledged value, or one typed into the same field after it whose write was
        // committed before the kill.
        const int n = changeNumber(value);
        EXPECT_TRUE(n >= changeNumber(it.value()) && n % kTyped == changeNumber(it.value()) % kTyped &&
                    value == typedValue(n))
            << qPrintable(it.key()) << ": acknowledged " << qPrintable(it.value()) << ", stored "
            << qPrintable(value);
    }
    // The calculated field followed the first text field.
    EXPECT_TRUE(stored.value(QStringLiteral("total")).contains(QLatin1Char('!')));
}

TEST(FieldStateExit, EveryChangeHandedOverIsWrittenBeforeTheProgramEnds) {
    runTask(DatabaseHandler::database());
    DatabaseHandler::closeForTesting();
    QProcess child;
    startChild(child, QStringLiteral("FieldTypingChild.EndsRightAfterTyping"));
    ASSERT_TRUE(child.waitForFinished(60000));
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child.exitCode(), 0);

    QMap<QString, QString> stored;
    for (const FormField& row : runTask(FormFieldDatabaseHandler().getAll()))
        stored[StoredFieldKey::decode(row.key).fieldId] = storedValue(row.json);
    for (int i = 0; i < kTyped; ++i)
        EXPECT_EQ(stored.value(QStringLiteral("t%1").arg(i)), typedValue(kExitChanges - kTyped + i));
}

} // namespace
