/*
 * Checks how small records convert to and from maps, which values they refuse, and how a
 * dependency collects its property names.
 */
#include <gtest/gtest.h>

#include "records/record_values.h"
#include "records/small_records.h"

TEST(ImageWithCoordinates, ReadsBackWhatItWrites) {
    const ImageWithCoordinates image(QStringLiteral("/tmp/p.jpg"), 4.61, -74.08);
    QVariantMap map;
    // toMap() gives a list of pairs in a fixed order, while fromMap() takes a QVariantMap, so the
    // pairs are copied over.
    for (const auto& [k, v] : image.toMap())
        map.insert(k, v);
    const auto back = ImageWithCoordinates::fromMap(map);
    EXPECT_EQ(back.imageFilePath, QStringLiteral("/tmp/p.jpg"));
    EXPECT_EQ(back.latitude, 4.61);
    EXPECT_EQ(back.longitude, -74.08);
    EXPECT_EQ(OrderedJson::write(image.toMap()),
              QStringLiteral(R"({"imageFilePath":"/tmp/p.jpg","latitude":4.61,"longitude":-74.08})"));

    const auto none = ImageWithCoordinates::fromMap({{"imageFilePath", QStringLiteral("a.png")}});
    EXPECT_FALSE(none.latitude.has_value());
    EXPECT_FALSE(none.longitude.has_value());
    // An absent coordinate is still written, as null, so the JSON keeps its three members.
    EXPECT_EQ(OrderedJson::write(none.toMap()),
              QStringLiteral(R"({"imageFilePath":"a.png","latitude":null,"longitude":null})"));
}

// Nothing is converted on reading: even the integer 4 is refused where a real is expected.
TEST(ImageWithCoordinates, RefusesMistypedValues) {
    const QVariantMap cases[] = {
        {{"latitude", 1.5}},                                                  // no path
        {{"imageFilePath", QStringLiteral("a")}, {"latitude", qlonglong(4)}}, // integer coordinate
        {{"imageFilePath", 3}, {"latitude", 1.0}},                            // path not a text
    };
    for (const auto& map : cases)
        EXPECT_THROW(ImageWithCoordinates::fromMap(map), MapTypeError);
}

TEST(FieldDependency, KeepsEachPropertyOnceInInsertionOrder) {
    FieldDependency d({});
    d.addProperty("value");
    d.addProperty("visible");
    // The repeated name neither adds an entry nor moves the first one behind "visible".
    d.addProperty("value");
    EXPECT_EQ(d.propertyNames, QStringList({"value", "visible"}));
}
