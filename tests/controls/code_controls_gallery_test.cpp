// The data-source, barcode, NFC and location controls in one form, the map's tiles served by the
// stand-in. With PELMO_SCREENSHOT set to a file name the shown window is saved there (the docs/
// picture is taken this way under Xvfb).
#include "control_fixture.h"

#include "controls/barcode_widget.h"
#include "controls/datasource_widget.h"
#include "controls/locate_widget.h"
#include "controls/map_tile_view.h"
#include "controls/nfc_widget.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "platform/map_tiles.h"
#include "store/database_preferences.h"
#include "support/standin_server.h"

#include <QTest>

using CodeControlsGallery = ControlFixture;

TEST_F(CodeControlsGallery, CaptureControlsInAForm) {
    // Declared first so that it outlives the waits below, during which the map fetches its tiles
    // from it.
    StandinServer server;
    auto* preferences = runTask(DatabasePreferences::getInstance());
    runTask(
        preferences->setString(MapTileFetcher::urlSettingKey, server.baseUrl() + "/tiles?z={z}&x={x}&y={y}"));
    // Tiles kept from an earlier test could otherwise be drawn without a request to the address
    // just set.
    MapTileView::clearTileCache();
    // The table may already exist, so it is emptied before the three known rows go in.
    db->exec("CREATE TABLE IF NOT EXISTS ds_rutas (code TEXT, name TEXT)");
    db->exec("DELETE FROM ds_rutas");
    db->exec("INSERT INTO ds_rutas VALUES ('r1', 'Ruta Norte - Usaquén'), ('r2', 'Ruta Centro'), ('r3', "
             "'Ruta Sur')");
    // The serverId 9 is what the field's "origin" below refers to; the two must stay equal for the
    // field to find ds_rutas.
    db->exec(
        "INSERT INTO dataSources (serverId, dataSourceName, tableName, referencesPelmoTable, columnNames) "
        "VALUES (9, 'rutas', 'ds_rutas', 0, 'code,name')");

    // A child-free area of the window is painted with the palette's Window colour, so white here
    // gives the saved picture a plain background.
    window->setAutoFillBackground(true);
    QPalette white = window->palette();
    white.setColor(QPalette::Window, Qt::white);
    window->setPalette(white);
    window->resize(420, 720);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setSpacing(10);

    // Here "value" and "text" name columns of the table, not a chosen row. The field is built with
    // make() and not loaded(), so initializeField() must run before the control is made from it.
    auto route = make<PelmoDatasourceField>("ruta", PropertyMap::of({{"externalSource", "0"},
                                                                     {"origin", "9"},
                                                                     {"value", "code"},
                                                                     {"text", "name"},
                                                                     {"label", "Ruta de visita"}}));
    runTask(route->initializeField());
    auto* source = new DatasourceWidget("ruta", route);
    layout->addWidget(source);
    layout->addWidget(new BarcodeWidget(
        loaded<PelmoBarcodeField>("code", {}, {{"label", "Código de barras"}, {"value", "7702004003508"}})));
    layout->addWidget(new NfcWidget(loaded<PelmoNFCField>(
        "nfc", {}, {{"label", "Etiqueta NFC del exhibidor"}, {"nfcValue", "04a10f9c22"}})));
    auto* place = new LocateWidget(loaded<PelmoLocateField>("place", {},
                                                            {{"label", "Ubicación del punto de venta"},
                                                             {"isFetchingLocation", "0"},
                                                             {"latitude", "4.6097"},
                                                             {"longitude", "-74.0817"},
                                                             {"accuracy", "4.2"},
                                                             {"address", "Cra 7 # 12-30, Bogotá"}}));
    layout->addWidget(place);
    layout->addStretch(1);
    window->show();
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
    // Rows and tiles arrive through the event loop, so each needs its own wait. The map must be
    // visible before its tiles are counted: with no visible tiles yet, 0 drawn would equal 0
    // expected and the wait would end too early.
    ASSERT_TRUE(waitUntil([&] { return source->rowsState() == DatasourceWidget::RowsState::shown; }));
    ASSERT_TRUE(waitUntil([&] { return place->map()->isVisible(); }));
    ASSERT_TRUE(waitUntil([&] { return place->map()->tilesDrawn() == place->map()->visibleTiles().size(); }));
    QApplication::processEvents();

    for (auto* control : window->findChildren<FieldControl*>())
        EXPECT_TRUE(control->showsContent()) << control->metaObject()->className();
    // No route was chosen above, so the set-up settles on the first row, r1, and the control shows
    // that row's name.
    EXPECT_EQ(source->chosenText(), "Ruta Norte - Usaquén");

    const QString target = qEnvironmentVariable("PELMO_SCREENSHOT");
    // Without the variable the test ends after its checks and writes no picture. With it, a file
    // that cannot be saved fails the test.
    if (!target.isEmpty()) {
        QTest::qWait(300);
        ASSERT_TRUE(window->grab().save(target));
    }
    // The stored address belongs to a server that stops with this test, so it must not stay in the
    // preferences.
    runTask(preferences->setString(MapTileFetcher::urlSettingKey, QString()));
}
