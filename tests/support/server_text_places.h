#pragma once
// The places of the window that show a server's text, each given a text through the store or the
// stand-in server and opened as the user opens it. The test of what each place shows and the bench
// of how long the window pauses share this one table.
#include <QList>
#include <QString>
#include <QVariantMap>
#include <functional>
#include <string>

class MainWindow;
class QLineEdit;
class PageStack;
class SearchCatalogue;
class StandinServer;
namespace sql {
class Database;
}

struct ServerTextPlace {
    std::string name;
    // Puts the server's text where the place reads it (not part of what is watched).
    std::function<void(const QString&)> give;
    // Opens the place; the text it shows once it shows it ("" before).
    std::function<std::function<QString()>()> open;
    // Whether what is shown is what the place should show of `sent`.
    std::function<bool(const QString& shown, const QString& sent)> right;
    // The search box of a list that has one and is not a lookup (none: the lookup's, if one is open).
    std::function<QLineEdit*()> searchBox;
    // How many rows the list shows (a lookup counts its own): for the check that a search finds in
    // the rows what they show.
    std::function<int()> rowCount;
};

struct ServerText {
    std::string name;
    QString text;
};

// The places over a window and the stand-in server that the client already uses.
class ServerTextScene {
public:
    ServerTextScene(StandinServer& server, MainWindow& window);
    ~ServerTextScene();

    // Every place: the configuration screen, terms, actions, the visit page and the agenda, every
    // catalogue lookup and a dropdown's own options, the new activity's point-of-sale list, the
    // pending screen (with the count home's badge shows), the independent forms, a form field's label,
    // a form's scrolling title, home's In & Out tile, the SQL console's header and a data-source field's
    // chosen row.
    QList<ServerTextPlace> places();
    static constexpr int placeCount = 25;
    // A short text, 10 MB of words, a word of 4,000 characters, 100,000 lines, right-to-left words
    // with emoji, one letter with 4,000 combining marks, a Tibetan stack of 4,000 and 4,000 nested
    // bidi isolates, a word of 1 MB, one letter with 10,000 marks, lone surrogates and a NUL inside.
    static QList<ServerText> texts();
    // Rows a lookup lists: each given the text.
    static constexpr int lookupRows = 10;

    // The lookup on top of the window's pages, if one is.
    SearchCatalogue* topLookup() const;
    // Closes every dialog and page and empties what the places filled.
    void closeAll();

    PageStack* pages() const;
    sql::Database* db() const { return _db; }

private:
    void ownerIs(const QString& owner);
    void pointsOfSaleNamed(const QString& name, int rows);
    void addNodeAndLink(const QString& linkName);
    void addVisit(qint64 id, const QString& text);
    void catalogueNamed(const QString& table, const QString& text, const QVariantMap& more);
    void pendingVisitWith(const QString& text);
    void formsNamed(const QString& text);

    StandinServer& _server;
    MainWindow& _window;
    sql::Database* _db = nullptr;
    qint64 _visitId = 8000;
    qint64 _placeholder = -1;
    // The people the scene found, put back once a place has replaced them.
    QList<QVariantMap> _people;
};

// About `size` characters of words, as a careless server would paste a document.
QString serverWords(qsizetype size);
// The name SQLite gives a column named by `text`: up to a NUL, read back from UTF-8.
QString consoleColumn(const QString& text);
