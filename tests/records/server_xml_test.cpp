// No XML the server sends carries a DOCTYPE: every reader refuses one before an entity it declares
// is used, with a clear error, holding no more memory than the text it was given.
#include <gtest/gtest.h>

#include <functional>

#include "core/errors.h"
#include "core/xml_depth.h"
#include "forms/form_model.h"
#include "records/form.h"
#include "store/database_handler.h"
#include "support/alloc_meter.h"
#include "support/qstring_printer.h"
#include "support/standin_server.h"
#include "support/test_util.h"

namespace {

constexpr int64_t MiB = 1 << 20;

// One entity of 4,000 characters used 20,000 times: 80 KB that expand to 80 million characters.
QString withEntity(const QString& root, const QString& before, const QString& after) {
    // Both places are filled by one call of arg(). The root names the DOCTYPE and has to match the
    // element that `before` opens, and `after` has to close whatever `before` left open, so that
    // the DOCTYPE is the only thing to refuse.
    return QStringLiteral("<?xml version=\"1.0\"?><!DOCTYPE %1 [<!ENTITY e \"%2\">]>")
               .arg(root, QString(4000, 'A')) +
           before + QStringLiteral("&e;").repeated(20000) + after;
}

// Serves two readers: as the fifth value of the downloaded record and as the formXML of the form
// that is opened.
const QString definition = withEntity("form", "<form><fields><field type=\"labelField\"><id>t</id><label>",
                                      "</label></field></fields></form>");

} // namespace

TEST(ServerXml, EveryReaderRefusesADoctypeInBoundedMemory) {
    StandinServer server;
    runTask(server.useForClient());
    runTask(DatabaseHandler::database());
    Form form;
    form._id = 1;
    form.serverId = 40;
    form.formVersion = 2;
    form.formName = "Pedido";
    form.formXML = definition;
    form.originalFormId = 12;
    // serverId, formVersion, formName, formDescription, formXML, -, -, published, active,
    // hasTableField, -, originalFormId
    const QStringList record{"40", "2", "Pedido", "Pedido del cliente", definition, "", "", "1", "1",
                             "0",  "",  "12"};
    const QString refusedDefinition =
        "XmlParserException: the definition carries a DOCTYPE, which is not accepted";

    // One way into the XML readers, with the whole message it must fail with. The functions
    // capture the test's locals by reference, so they can run only while the test does.
    struct Case {
        const char* name;
        std::function<void()> read;
        QString error;
    };
    const Case cases[] = {
        {"forms download",
         [&] {
             server.setFixtureRecords("ListForms", {record});
             runTask(Form::getFromServer());
         },
         refusedDefinition},
        {"form opened", [&] { runTask(FormModel::loadFromXml(form, "g", 3, 7, 12, "-1", 99, std::nullopt)); },
         refusedDefinition},
        {"table row",
         [&] {
             runTask(FormModel::loadFromXmlToTable(
                 "g", 3, 7, 12, "0", 99, nullptr, form,
                 withEntity("field", "<field type=\"tableField\"><id>t</id><label>", "</label></field>")));
         },
         refusedDefinition},
        {"fill information",
         [&] {
             // Calls the check directly; the label passed here is what the message names after
             // "the".
             XmlDepth::check(withEntity("forms", "<forms><form><formOriginalFormId>",
                                        "</formOriginalFormId></form></forms>"),
                             "fill information");
         },
         "XmlParserException: the fill information carries a DOCTYPE, which is not accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The peak has to be reset for each case, or the highest one of an earlier reader would
        // count against this one. What was already held is then subtracted, leaving what the read
        // itself added.
        AllocMeter::resetPeak();
        const int64_t start = AllocMeter::held();
        // Stays empty if the reader accepts the text, so the comparison below fails for a missing
        // refusal as well as for a wrong message.
        QString error;
        try {
            c.read();
        } catch (const PelmoError& e) {
            error = e.message();
        }
        const int64_t added = AllocMeter::peak() - start;
        EXPECT_EQ(error, c.error);
        // Expanded, the entity would take 80 million characters, about 160 MB in UTF-16, far
        // beyond this bound.
        EXPECT_LT(added, 8 * MiB) << added / MiB << " MiB";
    }
}
