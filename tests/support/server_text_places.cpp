/*
 * Feeds texts of awkward size and script into the places where the program shows words that came
 * from the server, and reads back what the user would see. A place's `give` stores the text as
 * rows, a server fixture or a shared string; its `open` then brings up the screen and returns a
 * probe; its `right` compares the probe's result with the text sent. Probes are polled: they
 * return an empty string until the screen has its data, and some perform a tap on the way. `give`
 * must run before `open`, because ids, forms and options pass between them through members or
 * shared pointers. `closeAll` takes the screens, global settings and rows away again, so that one
 * place doesn't read what another left.
 */
#include "support/server_text_places.h"

#include "controls/datasource_widget.h"
#include "controls/lookup_opener.h"
#include "core/clock.h"
#include "core/guarded.h"
#include "core/notices.h"
#include "core/record_text.h"
#include "core/text_clip.h"
#include "forms/catalogue_snapshots.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/form_engine.h"
#include "records/form.h"
#include "records/form_instance.h"
#include "records/point_of_sale.h"
#include "records/product.h"
#include "records/visit.h"
#include "screens/agenda/action_list.h"
#include "screens/agenda/activity_fields.h"
#include "screens/agenda/add_individual_visit_activity.h"
#include "screens/agenda/add_visit_activity.h"
#include "screens/agenda/agenda.h"
#include "screens/agenda/customer_detail.h"
#include "screens/agenda/in_out.h"
#include "screens/forms/independent_forms.h"
#include "screens/forms/lookup_screens.h"
#include "screens/forms/marquee_label.h"
#include "screens/forms/search_catalogue.h"
#include "screens/forms/show_form.h"
#include "screens/forms/show_form_opener.h"
#include "screens/shell/configuration_form.h"
#include "screens/shell/home.h"
#include "screens/shell/pending_items_to_send.h"
#include "screens/shell/query_screen.h"
#include "screens/shell/svg_menu_item.h"
#include "screens/shell/terms_dialog.h"
#include "store/database_connection.h"
#include "store/database_handler.h"
#include "store/user.h"
#include "support/notice_cards.h"
#include "support/standin_server.h"
#include "support/test_util.h"
#include "sync/socket_communication.h"
#include "ui/main_window.h"
#include "ui/overlay_notices.h"
#include "ui/page_stack.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

namespace {
// The visits, the node and the link below share this GUID. Change it in one place only and the
// visit no longer stands on the node its action starts from.
const QString kNode = QStringLiteral("node-en-el-punto");
// The server ids of the rows a catalogue place adds.
constexpr int kFirstRow = 9000;
// The day on which the visits below are scheduled, spelled there as 05/13/2024. The agenda place
// sets the clock to it, so this date and those strings must change together.
const QDate kDay(2024, 5, 13);

// What a lookup's first row shows on the line that carries the text.
QString lineShown(SearchCatalogue* page, const QString& anchor) {
    // No lookup on top yet, or one without rows, gives an empty string, which the probes' callers
    // read as "not shown yet".
    if (!page || page->rowCount() == 0)
        return QString();
    // The first line without the anchor is the answer: with "PV-", a row holding "PV-1001" and
    // then "Tienda" gives "Tienda". A given text must therefore not begin with the anchor itself,
    // or its line would be passed over.
    for (const LookupLine& line : page->rowLines(0))
        if (!line.text.startsWith(anchor)) // the code and tax lines are the program's own
            return TextClip::displayCut(line.text);
    return QString();
}

// Opens an independent form's new instance on the form screen, as its row in the forms list does.
QCoro::Task<> openFieldLabel(QPointer<PageStack> pages, Form form) {
    // The instance comes first because its local id goes into the arguments below. The form is
    // taken by value: the caller doesn't wait for this coroutine, so a reference could outlive
    // what it points to while the instance is being stored.
    const FormInstance instance =
        co_await FormInstance::createNewFormInstance(form.originalFormId, form.formLinkId, -1);
    // The page stack can be deleted while the coroutine is suspended; the QPointer is then null
    // and there is nothing left to open the form on.
    if (!pages)
        co_return;
    ShowFormArgs a;
    a.form = form;
    a.label = form.formName;
    a.localId = instance.localId;
    a.actionGuid = QStringLiteral("g");
    a.formLinkId = form.formLinkId;
    a.originalFormId = form.originalFormId;
    a.currentRow = QStringLiteral("-1");
    a.visitId = -1;
    // The form belongs to no visit (visitId is -1), so a status change asked for by the form has
    // nothing to act on and finishes at once.
    a.sendVisitStatusChange = [](StateMachineLink) -> QCoro::Task<> { co_return; };
    // The top page is the parent if there is one, otherwise the stack itself. An opener must have
    // been installed before this runs; the places that come here call ShowFormOpener::install()
    // first.
    co_await FormScreenOpener::instance()->openForm(pages->top() ? pages->top() : pages.data(), std::move(a));
}

// Sets the field up before the lookup is created from it, so that the lookup meets a field whose
// setup is over. The shared pointer is held by value in the coroutine, which keeps the field alive
// across the wait even though the caller's own copy is gone by then.
QCoro::Task<> openLookup(QPointer<PageStack> pages, std::shared_ptr<PelmoDropdownField> field,
                         LookupOpener::Catalogue catalogue) {
    co_await field->initializeField();
    if (!pages)
        co_return;
    // The option lookup gets the field's lists, as the dropdown's control gives them.
    const bool own = catalogue == LookupOpener::Catalogue::items;
    pages->open(LookupScreens::create(catalogue, field, own ? field->items : QStringList(),
                                      own ? field->values : QStringList()));
}

// A form of one text field, as the server defines it: `fieldXml` holds the field's definition.
Form formOf(const QString& name, const QString& fieldXml) {
    // The name goes into formName alone, not into the XML, so it needs no escaping. `fieldXml` is
    // inserted as it stands and must already be well-formed.
    Form f;
    f._id = 1;
    f.serverId = kFirstRow;
    f.formVersion = 1;
    f.formName = name;
    f.formXML = QStringLiteral("<form><fields>%1</fields></form>").arg(fieldXml);
    f.originalFormId = kFirstRow;
    f.formLinkId = kFirstRow;
    return f;
}

// The form screen on top of the pages, once it has loaded.
ShowForm* loadedForm(PageStack* stack) {
    // Null covers three cases alike: the stack is gone, another page is on top, or the form is
    // still loading. A probe can answer all three with "not yet".
    auto* form = stack ? qobject_cast<ShowForm*>(stack->top()) : nullptr;
    return form && form->hasLoaded() ? form : nullptr;
}

// A text as XML can carry it: XML has no NUL.
QString withoutNul(QString text) {
    // Used both on the text given and on the text expected, so the two sides lose the same
    // characters: "Tienda", a NUL and "La" become "TiendaLa" on both.
    return text.remove(QChar(0));
}

// Shows a data-source field's control, then reads its rows, as a form reads them again under a shown
// control when what they depend on changes.
QCoro::Task<> showDatasource(QPointer<QWidget> page, std::shared_ptr<PelmoDatasourceField> field) {
    // A QCoro task runs at once up to its first suspension, so the page is touched only before
    // control returns to the caller and needs no check. The control stands before
    // initializeField() is awaited, which lets it follow the change of state as the rows arrive.
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(new DatasourceWidget(QStringLiteral("origenKey"), field, false, page));
    layout->addStretch(1);
    co_await field->initializeField();
}

// Whether the first row a data-source place lists is longer than a row source may read.
bool tooLongToRead(const QString& sent) {
    // Measures the first row as the data-source place stores it, with "0" at its end, and in UTF-8
    // bytes, not characters: 100 Arabic letters of two bytes each plus the digit make 201 bytes. A
    // value exactly at the limit still counts as readable.
    return (sent + QLatin1Char('0')).toUtf8().size() > DatabaseConnection::rowSourceLimits.maxValueLength;
}

// How many times `part` stands in `text` as whole lines (it may hold lines itself).
int wholeLines(const QString& text, const QString& part) {
    // The search moves on by one character after a hit, so a match inside a longer line doesn't
    // hide a later one. For "a" in the lines "a", "ab", "a" the hits are at 0, 2 and 5; the one at
    // 2 is followed by "b" and isn't counted, which gives 2.
    int n = 0;
    for (qsizetype at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + 1)) {
        const qsizetype end = at + part.size();
        if ((at == 0 || text.at(at - 1) == QLatin1Char('\n')) &&
            (end == text.size() || text.at(end) == QLatin1Char('\n')))
            ++n;
    }
    return n;
}

// A dropdown's options: the text with a different ending for each, so that none is left out as a
// repeat though all show alike.
QString optionsOf(const QString& text, int count) {
    // "Tienda" with a count of 3 gives "Tienda0&newline;Tienda1&newline;Tienda2". The first option
    // ends in "0", and the option lookup's check expects exactly that ending.
    QStringList out;
    for (int i = 0; i < count; ++i)
        out << text + QString::number(i);
    return out.join(QStringLiteral("&newline;"));
}
} // namespace

// Builds running text from whole copies of an 11-character word, so the result may pass `size` by
// up to 10 characters: 25 gives three words, 33 characters, and 10,000,000 gives 10,000,001. The
// reserve covers that overshoot, so the string isn't moved while it grows. The letters are plain
// ASCII, so characters and UTF-8 bytes count the same.
QString serverWords(qsizetype size) {
    const QString word = QStringLiteral("inventario ");
    QString out;
    out.reserve(size + word.size());
    while (out.size() < size)
        out += word;
    return out;
}

// Opens the database and waits for it, then copies the people rows. The copy is needed because the
// person lookup's place empties that table, and closeAll() writes the rows back from here. The two
// hooks set below are global and last until the destructor, so two scenes must not live at the
// same time.
ServerTextScene::ServerTextScene(StandinServer& server, MainWindow& window)
    : _server(server), _window(window), _db(runTask(DatabaseHandler::database())) {
    for (const sql::Row& row : _db->query(QStringLiteral("SELECT * FROM people")))
        _people << row.toMap();
    // The owner list comes from the stand-in before the screen opens (ownerIs), not again meanwhile.
    ConfigurationForm::refreshOwnerPreferences = []() -> QCoro::Task<> { co_return; };
    LookupScreens::install();
}

// closeAll() comes first, while the preferences hook and the lookup opener still stand, so that
// screens which are still open close under the same conditions they ran in. Only then are the
// global hooks taken back.
ServerTextScene::~ServerTextScene() {
    closeAll();
    ConfigurationForm::refreshOwnerPreferences = nullptr;
    LookupOpener::setInstance(nullptr);
}

PageStack* ServerTextScene::pages() const {
    return _window.pages();
}

// Null for an empty stack or for any other kind of page on top. lineShown() accepts that null, so
// probes can pass the result on without a check.
SearchCatalogue* ServerTextScene::topLookup() const {
    return pages()->depth() > 0 ? qobject_cast<SearchCatalogue*>(pages()->top()) : nullptr;
}

// Brings program and database back to the state between two places. The order counts: windows go
// first, then the sign-in state, then pending writes, and only then the rows, since a late write
// would put rows back into a table already emptied.
void ServerTextScene::closeAll() {
    // topLevelWidgets() returns a list of its own, so closing dialogs during the loop doesn't
    // disturb it. The terms of use, for one, are a dialog and not a page, and the loop over the
    // pages would not reach them.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top))
            dialog->close();
    // The top page is closed until none is left. Each close must lower the depth, as the loop has
    // no other way to end.
    while (pages()->depth() > 0)
        pages()->close(pages()->top());
    // Lets the events that closing has queued run now, before the state those handlers may use is
    // taken away.
    QApplication::processEvents();
    FormEngine::signOut();
    // A form screen's field states are written by the store's writer: done before the tables go.
    waitForStoreWrites();
    // A snapshot kept from the last place would offer its catalogue to the next one, whose rows
    // are different.
    CatalogueSnapshots::clear();
    // A null time replaces the fixed 7:30 in the morning that the agenda place sets.
    Clock::setNow(QDateTime());
    // These tables are emptied whole, because the places write low ids into them too: points of
    // sale from 1001, products from 500, visits with small running numbers. A limit by id, as used
    // further down, would miss those rows.
    for (const char* table : {"visits", "stateMachineNodes", "stateMachineLinks", "pointsOfSales", "products",
                              "forms", "formLinks", "visitChangeStatus", "formInstances"})
        _db->exec(QStringLiteral("DELETE FROM %1").arg(QLatin1String(table)));
    // An urgent message's card stays until it is closed.
    for (QWidget* card : noticeCards(_window))
        if (auto* close = card->findChild<QAbstractButton*>(QStringLiteral("closeNotice")))
            close->click();
    QApplication::processEvents();
    // Here only ids from 9000 up go, the ones catalogueNamed() and the In & Out place hand out.
    // Rows a test set up itself stay, such as a visit category with server id 3.
    for (const char* table : {"socialGroups", "visitCategories", "warehouses", "moneyunits",
                              "paymentChannels", "banks", "attendanceStateMachine"})
        _db->exec(
            QStringLiteral("DELETE FROM %1 WHERE serverId >= %2").arg(QLatin1String(table)).arg(kFirstRow));
    // The table is refilled from the constructor's copy instead of being cleaned by id, since the
    // person lookup's place deletes the original people as well as adding its own.
    _db->exec("DELETE FROM people");
    for (const QVariantMap& person : _people) {
        sql::ColumnValues row;
        for (auto it = person.cbegin(); it != person.cend(); ++it)
            row.append({it.key(), it.value()});
        _db->insert(QStringLiteral("people"), row);
    }
    // The id of the last placeholder is forgotten with the rows; the new activity's `give` stores
    // a fresh one before its screen needs it.
    _placeholder = -1;
}

// The plain "short" text comes first, so a place that fails even there is broken for ordinary
// words too. Lengths are exact: 308 times the 13 letters of "Distribuidora" are 4,004, cut to
// 4,000. In the lone surrogates each repeat ends with a low half and the next begins with a high
// one; in that order they form no pair, so they stay lone over all 2,000 repeats. The 4,000 bidi
// isolates are all closed again and go far beyond the 125 levels Unicode's algorithm allows.
QList<ServerText> ServerTextScene::texts() {
    return {
        {"short", QStringLiteral("Tienda La Esquina")},
        {"10 MB", serverWords(10'000'000)},
        {"a word of 4,000 characters", QStringLiteral("Distribuidora").repeated(308).left(4000)},
        {"100,000 lines", QStringLiteral("Bodega\n").repeated(100'000)},
        {"right-to-left words with emoji",
         QStringLiteral(u"متجر الزاوية \U0001F6D2\U0001F3FD חנות הפינה \U0001F1E8\U0001F1F4 ").repeated(700)},
        {"4,000 combining marks", QStringLiteral("a") + QString(QChar(0x0301)).repeated(4000)},
        {"a Tibetan stack of 4,000", QString(QChar(0x0F40)) + QString(QChar(0x0F90)).repeated(4000)},
        {"4,000 nested bidi isolates", QString(QChar(0x2067)).repeated(4000) + QStringLiteral(u"متجر") +
                                           QString(QChar(0x2069)).repeated(4000)},
        {"a word of 1 MB", QStringLiteral("Distribuidora").repeated(80'000).left(1'000'000)},
        {"10,000 marks on one letter", QStringLiteral("a") + QString(QChar(0x0301)).repeated(10'000)},
        {"lone surrogates",
         (QString(QChar(0xD800)) + QStringLiteral("Tienda ") + QString(QChar(0xDC00))).repeated(2000)},
        {"NUL inside", QStringLiteral("Tienda") + QChar(0) + QStringLiteral("La Esquina ").repeated(300)},
    };
}

// Sends the name along the client's real path: the server's fixtures change, the client fetches
// its preferences from them, then loads its properties from what it fetched. Both tasks are
// finished on return, so a configuration screen opened next has the new owner.
void ServerTextScene::ownerIs(const QString& owner) {
    User::deviceId = QStringLiteral("device-1");
    QJsonObject account{{"email", "demo@pelmo.co"},   {"password", "demo1234"},
                        {"company", "DEMO"},          {"personId", 101},
                        {"owner", "RetrieveOwnerV3"}, {"devices", QJsonArray{"device-1"}}};
    _server.setFixtureJson("accounts", QJsonArray{account});
    // The record is taken from the fixture's own text each time, not from the last one served, so
    // repeated calls don't pile up. Only its first item is replaced, and the rest must keep their
    // positions: an owner name that held the separator would shift them all.
    QStringList items = StandinServer::fixtureText("RetrieveOwnerV3").split(RecordText::separator);
    items[0] = owner;
    _server.setFixture("RetrieveOwnerV3", items.join(RecordText::separator));
    runTask(User::getPreferencesFromServer());
    runTask(User::loadPropertiesFromUserPreferences());
}

// Replaces every point of sale. Three rows get ids 1001 to 1003 and codes PV-1001 to PV-1003 under
// one shared name. The first id must stay 1001, because the visits, the visit page and the
// agenda's probe refer to it, and the codes must begin with "PV-", which the lookups' probes skip.
void ServerTextScene::pointsOfSaleNamed(const QString& name, int rows) {
    _db->exec("DELETE FROM pointsOfSales");
    // One transaction for all the inserts: without it SQLite commits after each row, which is slow
    // when a single name can be 10 MB.
    _db->exec("BEGIN");
    for (int i = 0; i < rows; ++i) {
        PointOfSale p;
        p._id = 1001 + i;
        p.serverId = 1001 + i;
        p.PointOfSalesCode = QStringLiteral("PV-%1").arg(1001 + i);
        p.PointOfSalesName = name;
        p.Latitude = QStringLiteral("4.5");
        p.Longitude = QStringLiteral("-74");
        p.PriceListHeaderId = -1;
        _db->insert(QStringLiteral("pointsOfSales"), p.toMap());
    }
    _db->exec("COMMIT");
}

// Stores the node the visits stand on and one link that starts there, whose name is the action
// shown. Category 1 and the node's GUID must match those in addVisit(). Nothing is deleted first,
// so a second call without closeAll() between adds a second pair of rows with the same ids.
void ServerTextScene::addNodeAndLink(const QString& linkName) {
    _db->insert(
        QStringLiteral("stateMachineNodes"),
        {{"serverId", 200}, {"serverVisitCategoryId", 1}, {"name", "En el punto"}, {"nodeGUID", kNode}});
    _db->insert(QStringLiteral("stateMachineLinks"), {{"serverId", 100},
                                                      {"serverVisitCategoryId", 1},
                                                      {"type", "SelfLink"},
                                                      {"name", linkName},
                                                      {"nodeGUID", kNode},
                                                      {"linkGUID", "L-long"},
                                                      {"actionType", "sin_accion"}});
}

// Stores a visit that has nothing left to send. The text goes into both the description and the
// extra information, because the agenda's rows show the one and the visit page the other. It
// refers to point of sale 1001, so pointsOfSaleNamed() has to have run for its name to appear.
void ServerTextScene::addVisit(qint64 id, const QString& text) {
    Visit v;
    v.localId = id;
    v.serverId = id;
    // The date is that of kDay. The agenda place holds the clock at 7:30 on the same day, half an
    // hour before this start.
    v.startScheduled = QStringLiteral("05/13/2024 08:00 AM");
    v.endScheduled = QStringLiteral("05/13/2024 09:00 AM");
    v.categoryId = 1;
    v.description = text;
    v.showInfo = text;
    v.posId = 1001;
    v.personId = 101;
    v.isSending = 0;
    v.pendingToSend = 0;
    v.nodeGUID = kNode;
    v.nodeName = QStringLiteral("En el punto");
    v.ongoing = 0;
    v.version = 1;
    v.syncStatus = 2;
    v.createdOffline = 0;
    _db->insert(QStringLiteral("visits"), v.toMap());
}

// Fills one catalogue table with rows that share the name and differ by id, from 9000 up;
// closeAll() finds them by that limit. `more` carries the further columns a given table needs,
// such as the `active` flag of visit categories, and is written the same into each row.
void ServerTextScene::catalogueNamed(const QString& table, const QString& text, const QVariantMap& more) {
    if (table == QLatin1String("people"))
        _db->exec("DELETE FROM people"); // the lookup lists every person
    _db->exec("BEGIN");
    for (int i = 0; i < lookupRows; ++i) {
        sql::ColumnValues row{{QStringLiteral("serverId"), kFirstRow + i}, {QStringLiteral("name"), text}};
        for (auto it = more.cbegin(); it != more.cend(); ++it)
            row.append({it.key(), it.value()});
        _db->insert(table, row);
    }
    _db->exec("COMMIT");
}

void ServerTextScene::pendingVisitWith(const QString& text) {
    // Made on the device, refused by the server, a status change waiting on it.
    Visit v;
    v.localId = 77;
    // The negative server id links the visit to its status change: the row inserted at the end
    // names -77 as its visitId, so both must change together.
    v.serverId = -77;
    // The check of the pending screen's place builds its expected line from this same start time,
    // written out there once more.
    v.startScheduled = QStringLiteral("05/13/2024 08:00 AM");
    v.endScheduled = QStringLiteral("05/13/2024 09:00 AM");
    v.categoryId = 1;
    v.description = text;
    v.showInfo = text;
    v.posId = 1001;
    v.personId = 101;
    v.isSending = 0;
    v.pendingToSend = 1;
    v.nodeGUID = kNode;
    v.version = 1;
    v.syncStatus = 0;
    v.createdOffline = 1;
    sql::ColumnValues row = v.toMap();
    // The refusal isn't set through the Visit but added to its row as a further column, so toMap()
    // must not already hold one of that name.
    row.append({QStringLiteral("serverRefusal"), text});
    _db->insert(QStringLiteral("visits"), row);
    _db->exec("INSERT INTO visitChangeStatus (visitId, pendingToSend, isSending, linkName) "
              "VALUES (-77, 1, 0, 'Registrar')");
}

// Stores forms for the list of independent forms, which are listed here but not opened: their
// definition is the bare text and no XML. A text of 10 MB thus stands three times in each row,
// which also shows whether listing the forms copes with large definitions.
void ServerTextScene::formsNamed(const QString& text) {
    _db->exec("BEGIN");
    for (int i = 0; i < lookupRows; ++i) {
        _db->insert(QStringLiteral("forms"), {{"serverId", kFirstRow + i},
                                              {"formVersion", 1},
                                              {"formName", text},
                                              {"formDescription", text},
                                              {"formXML", text},
                                              {"published", 1},
                                              {"active", 1},
                                              {"hasTableField", 0},
                                              {"originalFormId", kFirstRow + i},
                                              {"canOpenMultipleIndependentForms", 0},
                                              {"canShare", 0}});
        // Each form gets a link of its own, tied to it by originalFormId. The -1 in the group,
        // person, attendance, category and customer columns names no particular row, so the link
        // hangs on none of the data the other places store.
        _db->insert(QStringLiteral("formLinks"), {{"serverId", kFirstRow + i},
                                                  {"originalFormId", kFirstRow + i},
                                                  {"whoCanSeeForm", 1},
                                                  {"socialGroupId", -1},
                                                  {"personId", -1},
                                                  {"howToShowForm", 1},
                                                  {"attendanceStatusId", -1},
                                                  {"visitCategoryId", -1},
                                                  {"actionGUID", ""},
                                                  {"customerVisibility", 0},
                                                  {"customerPOSTypeId", -1},
                                                  {"customerPOSId", -1},
                                                  {"active", 1}});
    }
    _db->exec("COMMIT");
}

// Builds the list without storing or opening anything; work starts when a caller runs a place's
// functions. They capture this scene by pointer, so the places must not outlive it. Probes hold
// their screens through QPointer and answer with an empty string once a screen is gone.
QList<ServerTextPlace> ServerTextScene::places() {
    auto cut = [](const QString& shown, const QString& sent) { return shown == TextClip::displayCut(sent); };
    // Makes a place for one catalogue lookup. `type` and `catalogue` must name the same catalogue:
    // the field reads its setup from the first, the screen is created for the second. `anchor` is
    // the beginning of the row line that isn't the given text.
    auto lookup = [this, cut](std::string name, QString type, LookupOpener::Catalogue catalogue,
                              std::function<void(const QString&)> give, QString anchor) {
        ServerTextPlace place;
        place.name = std::move(name);
        place.give = std::move(give);
        place.open = [this, type, catalogue, anchor] {
            CatalogueSnapshots::clear(); // the catalogue as given, read when the field sets up
            auto field =
                ActivityFields::make<PelmoDropdownField>(QStringLiteral("lookup"), QStringLiteral("Buscar"),
                                                         {{"required", "0"},
                                                          {"type", type},
                                                          {"items", QString()},
                                                          {"values", QString()},
                                                          {"initialValue", QString()}});
            // Started and not awaited: `open` returns while the field may still be reading its
            // rows, and the probe answers with an empty string until the lookup stands on top with
            // at least one row.
            Guarded::start(openLookup(pages(), field, catalogue), QStringLiteral("lookup place"));
            return std::function<QString()>([this, anchor] { return lineShown(topLookup(), anchor); });
        };
        place.right = cut;
        return place;
    };
    // Adds products with ids from 500 up and doesn't empty the table first; it counts on
    // closeAll() having done so. The code differs from row to row while the name is the same in
    // each.
    auto products = [this](const QString& text) {
        _db->exec("BEGIN");
        for (int i = 0; i < lookupRows; ++i) {
            Product p;
            p._id = i + 1;
            p.serverId = 500 + i;
            p.Code = QStringLiteral("P-%1").arg(500 + i);
            p.Name = text;
            p.ProductCategoryName = QStringLiteral("Bebidas");
            p.tax = 19;
            _db->insert(QStringLiteral("products"), p.toMap());
        }
        _db->exec("COMMIT");
    };
    auto points = [this](const QString& text) { pointsOfSaleNamed(text, lookupRows); };

    QList<ServerTextPlace> out;
    out << ServerTextPlace{
        "owner name on the configuration screen", [this](const QString& text) { ownerIs(text); },
        [this] {
            auto* form = new ConfigurationForm(nullptr, false);
            pages()->open(form);
            QPointer<ConfigurationForm> shown(form);
            return std::function<QString()>([shown] {
                auto* owner = shown ? shown->findChild<QLabel*>("ownerValue") : nullptr;
                return owner ? owner->text() : QString();
            });
        },
        [](const QString& shown, const QString& sent) {
            // The plain comparison comes first, and the looser one below is reached only when it
            // fails. That one takes what the client stored as its measure, so it shows that the
            // label cuts correctly, not that the text arrived unchanged.
            if (shown == TextClip::displayCut(sent))
                return true;
            // The stand-in's record text carries a lone surrogate its own way:
            // then the label shows the cut of what the client stored.
            const bool lone =
                std::any_of(sent.cbegin(), sent.cend(), [](QChar c) { return c.isSurrogate(); });
            return lone && shown == TextClip::displayCut(User::ownerNameAndCompany.value_or(QString()));
        }};
    out << ServerTextPlace{"terms of use",
                           [this](const QString& text) {
                               // The body travels as base64 of the UTF-8 text, so a NUL or a line
                               // break reaches the client as it is, without depending on how a
                               // JSON string would carry it.
                               _server.misbehave(
                                   "terms", "body",
                                   {{"bodyBase64", QString::fromLatin1(text.toUtf8().toBase64())},
                                    {"contentType", "text/plain; charset=utf-8"},
                                    {"times", 1}});
                           },
                           [this] {
                               QPointer<TermsDialog> dialog = TermsDialog::open(&_window);
                               return std::function<QString()>([dialog] {
                                   auto* first = dialog ? dialog->findChild<QLabel*>("termsText") : nullptr;
                                   return first ? first->text() : QString();
                               });
                           },
                           // The first piece of the text, shown whole.
                           [](const QString& shown, const QString& sent) {
                               // The dialog splits a long text into pieces, and the probe reads
                               // the first label alone. The expected text is therefore cut from
                               // the piece that starts at 0, not from the whole text.
                               return shown == TextClip::displayCut(sent.left(TextClip::pieceEnd(sent, 0)));
                           }};
    out << ServerTextPlace{"action name in the visit's actions",
                           [this](const QString& text) {
                               // The action hangs on a visit, the visit on a point of sale, so all
                               // three are stored. Only the link carries the text here, which
                               // keeps the other names from matching by chance.
                               pointsOfSaleNamed(QStringLiteral("Tienda La Esquina"), 1);
                               addNodeAndLink(text);
                               // The id is raised first and then kept in the member, where `open`
                               // reads it. A second `give` before `open` would make the screen
                               // show the later visit.
                               addVisit(++_visitId, QStringLiteral("Visita de prueba"));
                           },
                           [this] {
                               const std::optional<Visit> visit =
                                   runTask(VisitDatabaseHandler().getById(_visitId));
                               auto* page = new SearchActions(
                                   visit, []() -> QCoro::Task<> { co_return; }, [] {});
                               pages()->open(page);
                               QPointer<SearchActions> shown(page);
                               return std::function<QString()>([shown] {
                                   // An empty list can mean "still loading" or "no actions"; both
                                   // give an empty string, so a visit whose actions never appear
                                   // ends in the caller's timeout and not in a false match.
                                   if (!shown || shown->isLoading() || shown->actionRows().isEmpty())
                                       return QString();
                                   return shown->actionRows().first()->text();
                               });
                           },
                           cut};
    out << ServerTextPlace{"point of sale's name and visit's extra information on the visit page",
                           [this](const QString& text) {
                               // The name of the point of sale gets the text as well, so the page
                               // has to lay out both, though the probe compares only the extra
                               // information.
                               pointsOfSaleNamed(text, 1);
                               addNodeAndLink(QStringLiteral("Registrar"));
                               addVisit(++_visitId, text);
                           },
                           [this] {
                               auto* page = new CustomerDetail(1001, _visitId, {});
                               pages()->open(page);
                               QPointer<CustomerDetail> shown(page);
                               return std::function<QString()>([shown] {
                                   if (!shown || shown->shownPage() != QLatin1String("visit"))
                                       return QString();
                                   auto* info = shown->findChild<QLabel*>("extraInformation");
                                   return info ? info->text() : QString();
                               });
                           },
                           cut};
    out << ServerTextPlace{"point of sale's name and visits' descriptions in the agenda",
                           [this](const QString& text) {
                               // The clock is set before the agenda is created, so the screen
                               // opens on the day the visits are scheduled for.
                               Clock::setNow(QDateTime(kDay, QTime(7, 30)));
                               pointsOfSaleNamed(text, 1);
                               addNodeAndLink(QStringLiteral("Registrar"));
                               for (int i = 0; i < 3; ++i)
                                   addVisit(++_visitId, text);
                           },
                           [this] {
                               auto* agenda = new Agenda;
                               pages()->open(agenda);
                               QPointer<Agenda> shown(agenda);
                               return std::function<QString()>([shown] {
                                   if (!shown || shown->rowCount() == 0)
                                       return QString();
                                   const QStringList lines = shown->rowTexts(0);
                                   // A row counts as filled only once it holds the code of the
                                   // point of sale; until then its other lines may still be
                                   // missing, and a count of them would come out too low.
                                   return lines.join('\n').contains(QStringLiteral("PV-1001"))
                                              ? lines.join('\n')
                                              : QString();
                               });
                           },
                           // The name and the description, each as the whole text gives them.
                           [](const QString& shown, const QString& sent) {
                               // Exactly two: one for the point of sale's name and one for the
                               // visit's description, both the same text. The other two visits
                               // don't add to it, as the probe reads the first row alone. Whole
                               // lines are counted because the text itself can span several.
                               return wholeLines(shown, TextClip::displayCut(sent)) == 2;
                           }};
    out << lookup("products' names in a product lookup", QStringLiteral("1"),
                  LookupOpener::Catalogue::products, products, QStringLiteral("Codigo: "));
    out << lookup("points of sale's names in a point-of-sale lookup", QStringLiteral("2"),
                  LookupOpener::Catalogue::pointsOfSale, points, QStringLiteral("PV-"));
    ServerTextPlace activity;
    activity.name = "points of sale's names in the new activity's list";
    activity.give = [this](const QString& text) {
        pointsOfSaleNamed(text, lookupRows);
        // The new activity screen edits a stored placeholder, so it is written here and its id
        // kept for `open`. The task is run to its end, as the screen takes the id in its
        // constructor.
        _placeholder = runTask(AddVisitActivity::storePlaceholder(QDateTime(kDay, QTime(9, 0))));
    };
    activity.open = [this] {
        auto* screen = new AddVisitActivity(_placeholder, [] {});
        pages()->open(screen);
        QPointer<AddVisitActivity> shown(screen);
        // Shared through a pointer because a std::function can be copied: with a plain captured
        // flag each copy would open the list once more.
        auto listOpened = std::make_shared<bool>(false);
        // Once the tab has set up its fields, its point-of-sale list opens as a tap on it opens it.
        return std::function<QString()>([this, shown, listOpened] {
            if (!*listOpened) {
                auto* tab =
                    shown ? qobject_cast<AddIndividualVisitActivity*>(shown->currentTabWidget()) : nullptr;
                // A list opened before the tab has finished its first setup would start from a
                // point-of-sale field that isn't ready, so the probe waits for one finished setup
                // and tries again at the next poll.
                if (!tab || tab->setupsFinished() < 1)
                    return QString();
                *listOpened = true;
                Guarded::start(LookupOpener::instance()->openDropdownLookup(
                                   tab, LookupOpener::Catalogue::pointsOfSale, tab->pointOfSaleField, {}, {}),
                               QStringLiteral("activity list"));
            }
            return lineShown(topLookup(), QStringLiteral("PV-"));
        });
    };
    activity.right = cut;
    out << activity;

    // The other catalogue lookups: one text line per row, the name.
    const QString none = QStringLiteral("\u0001"); // no line is the program's own
    // Returns a `give` for a table and its extra columns. Both are captured by value because the
    // returned function is called long after this list has been built.
    const auto named = [this](QString table, QVariantMap more) {
        return [this, table, more](const QString& text) { catalogueNamed(table, text, more); };
    };
    out << lookup("people's names in a person lookup", QStringLiteral("3"), LookupOpener::Catalogue::people,
                  named(QStringLiteral("people"), {}), none);
    out << lookup(
        "groups' names in a group lookup", QStringLiteral("4"), LookupOpener::Catalogue::socialGroups,
        named(QStringLiteral("socialGroups"), {{"includeAllUsersFromCompany", 0}, {"belongsToGroup", 1}}),
        none);
    out << lookup("visit categories' names in a category lookup", QStringLiteral("5"),
                  LookupOpener::Catalogue::visitCategories,
                  named(QStringLiteral("visitCategories"), {{"active", 1}}), none);
    out << lookup("warehouses' names in a warehouse lookup", QStringLiteral("6"),
                  LookupOpener::Catalogue::warehouses,
                  named(QStringLiteral("warehouses"), {{"code", "B-1"}, {"isDefault", 0}}), none);
    out << lookup("money units' names in a money unit lookup", QStringLiteral("7"),
                  LookupOpener::Catalogue::moneyUnits,
                  named(QStringLiteral("moneyunits"), {{"isDefault", 0}}), none);
    out << lookup("payment channels' names in a payment channel lookup", QStringLiteral("8"),
                  LookupOpener::Catalogue::paymentChannels,
                  named(QStringLiteral("paymentChannels"), {{"requiresBankName", 0},
                                                            {"requiresAccountNumber", 0},
                                                            {"requiresDocumentDate", 0},
                                                            {"requiresDocumentNumber", 0}}),
                  none);
    out << lookup("banks' names in a bank lookup", QStringLiteral("9"), LookupOpener::Catalogue::banks,
                  named(QStringLiteral("banks"), {}), none);

    // A dropdown's own options, ten of the text (each with its own ending), and its option lookup.
    auto options = std::make_shared<QString>();
    ServerTextPlace optionLookup;
    optionLookup.name = "a dropdown's options in its option lookup";
    // Nothing is stored in the database: the options reach `open` through the shared string, which
    // is read only when the field is made. `give` therefore has to come first, or the field gets
    // an empty list.
    optionLookup.give = [options](const QString& text) { *options = optionsOf(text, lookupRows); };
    optionLookup.open = [this, options, none] {
        auto field =
            ActivityFields::make<PelmoDropdownField>(QStringLiteral("options"), QStringLiteral("Opciones"),
                                                     {{"required", "0"},
                                                      {"type", "0"},
                                                      {"items", *options},
                                                      {"values", QString()},
                                                      {"initialValue", QString()}});
        Guarded::start(openLookup(pages(), field, LookupOpener::Catalogue::items),
                       QStringLiteral("option lookup"));
        return std::function<QString()>([this, none] { return lineShown(topLookup(), none); });
    };
    optionLookup.right = [](const QString& shown, const QString& sent) {
        // The first option is the text with "0" at its end. For a short text the digit is seen,
        // "Tienda La Esquina0"; for a long one it falls wherever displayCut() drops the rest.
        return shown == TextClip::displayCut(sent + QLatin1Char('0'));
    };
    out << optionLookup;

    // The pending screen: its counts (the one home's badge shows among them) and the visit that
    // waits for the server, named by its description with the server's refusal.
    ServerTextPlace pending;
    pending.name = "a waiting visit's description and refusal on the pending screen";
    pending.give = [this](const QString& text) { pendingVisitWith(text); };
    pending.open = [this] {
        auto* page = new PendingItemsToSend;
        pages()->open(page);
        QPointer<PendingItemsToSend> shown(page);
        return std::function<QString()>([shown] {
            auto* line = shown ? shown->findChild<QLabel*>(QStringLiteral("waitingVisit")) : nullptr;
            return line ? line->text() : QString();
        });
    };
    // The expected line is put together by the screen's own function, from the text as description
    // and again as refusal, with the start time pendingVisitWith() stored. The check thus follows
    // changes of wording and tests the cut alone.
    pending.right = [](const QString& shown, const QString& sent) {
        return shown == TextClip::displayCut(PendingItemsToSend::waitingVisitText(
                            sent, QStringLiteral("05/13/2024 08:00 AM"), sent, true));
    };
    out << pending;

    // The independent forms: ten forms whose name, description and definition are the text.
    auto forms = std::make_shared<QPointer<IndependentForms>>();
    ServerTextPlace independent;
    independent.name = "forms' names and descriptions in the independent forms";
    independent.give = [this](const QString& text) { formsNamed(text); };
    // The page is kept in a pointer shared by the probe, `searchBox` and `rowCount`, since the
    // last two are called from outside and must find the page opened most recently. Before any
    // opening, or after the page is gone, they give null and 0.
    independent.open = [this, forms] {
        auto* page = new IndependentForms;
        *forms = page;
        pages()->open(page);
        return std::function<QString()>([forms] {
            const QList<IndependentFormRow*> rows = *forms ? (*forms)->rows() : QList<IndependentFormRow*>();
            auto* name =
                rows.isEmpty() ? nullptr : rows.first()->findChild<QLabel*>(QStringLiteral("formName"));
            return name ? name->text() : QString();
        });
    };
    independent.right = [](const QString& shown, const QString& sent) {
        // The list's rows have tighter limits of their own, so the cut is made with the row's
        // constants and not with the defaults the other places use.
        return shown == TextClip::displayCut(sent, IndependentFormRow::rowKeep, IndependentFormRow::rowLines);
    };
    independent.searchBox = [forms] { return *forms ? (*forms)->searchBox() : nullptr; };
    independent.rowCount = [forms] { return *forms ? int((*forms)->rows().size()) : 0; };
    out << independent;

    // A form field's label: an independent form whose definition labels its one text field with the
    // text, opened on the form screen.
    auto labelled = std::make_shared<Form>();
    ServerTextPlace fieldLabel;
    fieldLabel.name = "a form field's label on the form screen";
    fieldLabel.give = [labelled](const QString& text) {
        Form f;
        f._id = 1;
        f.serverId = kFirstRow;
        f.formVersion = 1;
        f.formName = QStringLiteral("Censo");
        // Here the text does go into XML, so NULs are removed and markup characters escaped: "A &
        // B" is written as "A &amp; B" and the form's parser turns it back. Left raw, one "<"
        // would make the whole definition unreadable.
        f.formXML = QStringLiteral("<form><fields><field type=\"textField\" internalName=\"t0\"><id>t0</id>"
                                   "<label>%1</label></field></fields></form>")
                        .arg(withoutNul(text).toHtmlEscaped());
        f.originalFormId = kFirstRow;
        f.formLinkId = kFirstRow;
        *labelled = f;
    };
    fieldLabel.open = [this, labelled] {
        // Must come before openFieldLabel() starts, which asks for the installed opener.
        // closeAll() signs the form engine out again, so the hooks are connected anew each time a
        // form place opens.
        ShowFormOpener::install();
        FormEngine::connectHooks();
        Guarded::start(openFieldLabel(pages(), *labelled), QStringLiteral("field label place"));
        QPointer<PageStack> stack(pages());
        return std::function<QString()>([stack] {
            auto* form = stack ? qobject_cast<ShowForm*>(stack->top()) : nullptr;
            auto* caption =
                form && form->hasLoaded() ? form->findChild<QLabel*>(QStringLiteral("caption")) : nullptr;
            return caption ? caption->text() : QString();
        });
    };
    fieldLabel.right = [](const QString& shown, const QString& sent) {
        return shown == TextClip::displayCut(withoutNul(sent));
    };
    out << fieldLabel;

    // The form's scrolling title: an independent form named by the text, on the form screen.
    auto titled = std::make_shared<Form>();
    ServerTextPlace title;
    title.name = "a form's scrolling title on the form screen";
    title.give = [titled](const QString& text) {
        *titled = formOf(text, QStringLiteral("<field type=\"textField\" internalName=\"t0\"><id>t0</id>"
                                              "<label>Nombre</label></field>"));
    };
    title.open = [this, titled] {
        ShowFormOpener::install();
        FormEngine::connectHooks();
        Guarded::start(openFieldLabel(pages(), *titled), QStringLiteral("title place"));
        QPointer<PageStack> stack(pages());
        return std::function<QString()>([stack] {
            ShowForm* form = loadedForm(stack);
            // Found by type and not by object name, so the probe reads the first MarqueeLabel in
            // the form screen; another one placed ahead of the title would be read in its stead.
            auto* marquee = form ? form->findChild<MarqueeLabel*>() : nullptr;
            return marquee ? marquee->text() : QString();
        });
    };
    // The title is one scrolling line, so it is held against lineCut() where places that show
    // several lines use displayCut().
    title.right = [](const QString& shown, const QString& sent) { return shown == TextClip::lineCut(sent); };
    out << title;

    // Home's In & Out tile: social groups and attendance statuses named by the text.
    ServerTextPlace inOut;
    inOut.name = "social groups' and attendance statuses' names behind home's In & Out tile";
    // The screen behind the tile needs both kinds of rows, the groups and the statuses, and both
    // carry the text. The probe later compares the first status that is offered.
    inOut.give = [this](const QString& text) {
        catalogueNamed(QStringLiteral("socialGroups"), text,
                       {{"includeAllUsersFromCompany", 0}, {"belongsToGroup", 1}});
        _db->exec("BEGIN");
        // Each status names the first row, 9000, as its next one, so the reference always meets a
        // row that exists, whatever the number of rows.
        for (int i = 0; i < lookupRows; ++i)
            _db->insert(QStringLiteral("attendanceStateMachine"), {{"serverId", kFirstRow + i},
                                                                   {"name", text},
                                                                   {"available", 1},
                                                                   {"defaultStatus", 1},
                                                                   {"nextattendancestatus", kFirstRow},
                                                                   {"fromIdAttendanceStatusId", -1}});
        _db->exec("COMMIT");
    };
    inOut.open = [this] {
        auto* home = new Home(false);
        pages()->open(home);
        QPointer<Home> shown(home);
        auto tapped = std::make_shared<bool>(false);
        QPointer<PageStack> stack(pages());
        return std::function<QString()>([shown, tapped, stack] {
            // The probe works in two steps across polls: it waits for home's menu and taps the
            // tile once, then waits for the In & Out screen to be on top and loaded. The flag is
            // set before the tap, so a poll that runs during the tap doesn't tap again.
            if (!*tapped) {
                if (!shown || !shown->isMenuShown() || !shown->tile(QStringLiteral("In and Out")))
                    return QString();
                *tapped = true;
                shown->tile(QStringLiteral("In and Out"))->tap();
            }
            auto* screen = stack ? qobject_cast<InOut*>(stack->top()) : nullptr;
            if (!screen || screen->isLoading() || !screen->statusField() ||
                screen->statusField()->items.isEmpty())
                return QString();
            return screen->statusField()->items.first();
        });
    };
    // The names the screen offers are read cut.
    inOut.right = [](const QString& shown, const QString& sent) {
        const QString stored = QString::fromUtf8(sent.toUtf8()); // the store keeps UTF-8
        // The names are cut by a plain count of characters, not by displayCut(). The round trip
        // through UTF-8 comes before the cut, as in the store, because replacing a lone surrogate
        // afterwards could give a different string.
        return shown == stored.left(TextClip::rowHead);
    };
    out << inOut;

    // The SQL console: the seller's short query over a table whose column the server named by the text.
    ServerTextPlace console;
    console.name = "a column's name in the SQL console's header";
    console.give = [this](const QString& text) {
        QString name = consoleColumn(text);
        // A quote inside a quoted SQL name is written twice: a"b becomes "a""b". Undoubled, it
        // would end the column's name early and break the statement below.
        name.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        // The text is the column's name, not a value, so emptying the table isn't enough: it has
        // to be made anew for each text.
        _db->exec("DROP TABLE IF EXISTS ds_consola");
        _db->exec(QStringLiteral("CREATE TABLE ds_consola (\"%1\" TEXT)").arg(name));
        _db->exec("INSERT INTO ds_consola VALUES ('Tienda')");
    };
    console.open = [this] {
        auto* screen = new QueryScreen;
        pages()->open(screen);
        screen->input()->setPlainText(QStringLiteral("SELECT * FROM ds_consola"));
        screen->executeButton()->click();
        QPointer<QueryScreen> shown(screen);
        return std::function<QString()>([shown] {
            // The header is read only while the result table is visible; before the query has
            // answered, an old or empty header could be taken for the result.
            QTableWidgetItem* header =
                shown && shown->table()->isVisible() ? shown->table()->horizontalHeaderItem(0) : nullptr;
            return header ? header->text() : QString();
        });
    };
    console.right = [](const QString& shown, const QString& sent) {
        return shown == TextClip::lineCut(consoleColumn(sent));
    };
    out << console;

    // A data-source field over ten rows whose text is the text, and its lookup.
    auto dataSource = [this](std::string name, bool lookup) {
        ServerTextPlace place;
        place.name = std::move(name);
        place.give = [this](const QString& text) {
            _db->exec("CREATE TABLE IF NOT EXISTS ds_lugar (code TEXT, name TEXT)");
            _db->exec("DELETE FROM ds_lugar");
            // The source is registered again under id 9500, the `origin` the field below asks for.
            // The column names listed here must hold the two the field uses, `code` as its value
            // and `name` as its text.
            _db->exec("DELETE FROM dataSources WHERE serverId = 9500");
            _db->exec("INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, "
                      "columnNames) VALUES (9500, 'lugar', 'ds_lugar', 0, 'code,name')");
            _db->exec("BEGIN");
            // The number at the end keeps the rows distinct, as with a dropdown's options. The
            // first row is the text plus "0", which both tooLongToRead() and the check at the end
            // count on.
            for (int i = 0; i < lookupRows; ++i)
                _db->insert(QStringLiteral("ds_lugar"),
                            {{"code", QStringLiteral("c%1").arg(i)}, {"name", text + QString::number(i)}});
            _db->exec("COMMIT");
        };
        place.open = [this, lookup] {
            CatalogueSnapshots::clear();
            auto field = ActivityFields::make<PelmoDatasourceField>(QStringLiteral("origen"),
                                                                    QStringLiteral("Cliente"),
                                                                    {{"required", "0"},
                                                                     {"externalSource", "0"},
                                                                     {"origin", "9500"},
                                                                     {"value", "code"},
                                                                     {"text", "name"}});
            auto* page = new QWidget;
            pages()->open(page);
            QPointer<QWidget> shownPage(page);
            // The probe reads the control by searching the page, so it also copes with polls made
            // before the control is there or after the page has gone.
            Guarded::start(showDatasource(shownPage, field), QStringLiteral("data-source place"));
            auto tapped = std::make_shared<bool>(false);
            return std::function<QString()>([this, shownPage, lookup, tapped] {
                auto* shown = shownPage ? shownPage->findChild<DatasourceWidget*>() : nullptr;
                // A row too long to read: the control says so.
                auto* error = shown ? shown->findChild<QLabel*>(QStringLiteral("errorText")) : nullptr;
                // Looked at before the state of the rows, because a source that can't be read
                // doesn't reach the shown state, and the probe would wait for it in vain. The
                // message is handed back for the check to compare.
                if (error && error->isVisible())
                    return error->text();
                if (!shown || shown->rowsState() != DatasourceWidget::RowsState::shown)
                    return QString();
                if (!lookup)
                    return shown->chosenText();
                // The lookup opens once, at the first poll that finds the rows shown; later polls
                // only read the top page. The anchor below is a control character, so no line is
                // skipped as the program's own.
                if (!*tapped) {
                    *tapped = true;
                    shown->openLookup();
                }
                return lineShown(topLookup(), QStringLiteral("\u0001"));
            });
        };
        place.right = [lookup](const QString& shown, const QString& sent) {
            // For a text over the limit the right outcome is the refusal itself. Only its
            // beginning is compared, as the figure that follows depends on the limit in force.
            if (tooLongToRead(sent))
                return shown.startsWith(QLatin1String("a row source's value may be at most"));
            const QString first = sent + QLatin1Char('0');
            // The field's chosen text may come back whole or already cut, so both sides are cut
            // before they are compared. The lookup's line has been cut once by lineShown() and is
            // held against the cut directly.
            return lookup ? shown == TextClip::displayCut(first)
                          : TextClip::displayCut(shown) == TextClip::displayCut(first);
        };
        return place;
    };
    out << dataSource("a data-source field's chosen row", false);

    // An urgent message over the push link: its title and body on a card.
    ServerTextPlace urgent;
    urgent.name = "an urgent message's title and body on its card";
    auto urgentText = std::make_shared<QString>();
    urgent.give = [urgentText](const QString& text) { *urgentText = text; };
    urgent.open = [this, urgentText] {
        // Notices go to the window's cards, as the window routes them (a fixture may record them).
        Notices::setSink([](const Notice& n) { OverlayNotices::showGlobal(OverlayNotices::fromNotice(n)); });
        // Static, so the ids go on rising over all calls in the process, the first being 50001. A
        // message that reused an id could be taken for one already handled.
        static qint64 messageId = 50000;
        // The fields are the command, the title and the body, each closed by the separator. Title
        // and body are the same text, so a card that mixed them up would not be noticed here.
        const QString message = QStringLiteral("URGENT_MESSAGE!~]") + *urgentText + QStringLiteral("!~]") +
                                *urgentText + QStringLiteral("!~]");
        Guarded::start(SocketCommunication::processMsg(message, ++messageId), QStringLiteral("urgent place"));
        return std::function<QString()>([this] {
            // The last card is taken for the message just sent. closeAll() clicks the older ones
            // away, since an urgent card doesn't leave by itself.
            const QList<QWidget*> cards = noticeCards(_window);
            return cards.isEmpty() ? QString() : cardLabelText(cards.last(), "noticeCardText");
        });
    };
    urgent.right = cut;
    out << urgent;
    out << dataSource("a data-source field's rows in its lookup", true);

    return out;
}

// Gives the column name as the database will hand it back. The console place uses it both to
// create the table and to work out the expected header, so the two agree: "Tienda", a NUL and more
// text come out as "Tienda" on both sides.
QString consoleColumn(const QString& text) {
    // SQL ends at a NUL, and its text is UTF-8: a lone surrogate reads back as U+FFFD.
    const qsizetype nul = text.indexOf(QChar(0));
    return QString::fromUtf8((nul < 0 ? text : text.left(nul)).toUtf8());
}
