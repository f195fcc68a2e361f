#include <gtest/gtest.h>

#include "controls/control_types.h"
#include "forms/field_types.h"
#include "support/qstring_printer.h"

// A type the engine makes from a definition but the controls do not know shows the red
// "not implemented" box on every form: the two tables must name the same codes.
TEST(FieldTypeTables, EveryEngineTypeHasAFormControlAndNoControlLacksAType) {
    QStringList engine;
    for (const FieldType& type : FieldTypes::all())
        engine << type.typeCode;
    QStringList controls;
    for (const ControlType& type : ControlTypes::all()) {
        controls << type.typeCode;
        EXPECT_NE(type.formControl, nullptr) << type.typeCode.toStdString();
    }
    engine.sort();
    controls.sort();
    EXPECT_EQ(controls, engine);
}
