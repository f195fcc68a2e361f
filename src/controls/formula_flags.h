#pragma once
#include <array>

// The show-formulas flag of each control type: the user's preference showFormulasInForms, read
// when a control of the type starts and set for every type at once by the configuration
// screen's switch. False until first read.
class FormulaFlags {
public:
    enum Type {
        attachment,
        barcode,
        calculated,
        calendar,
        checkbox,
        datasource,
        dropdown,
        locate,
        nfc,
        number,
        picture,
        signature,
        table,
        text,
        validation,
        typeCount
    };
    static bool get(Type type) { return flags()[type]; }
    static void set(Type type, bool value) { flags()[type] = value; }
    static void setAll(bool value) { flags().fill(value); }
    // Starts reading the preference into the type's flag, without waiting for it.
    static void readPreference(Type type);
    // Starts reading the preference and drops the answer (the label, title and line controls).
    static void readPreferenceOnly();

private:
    static std::array<bool, typeCount>& flags() {
        static std::array<bool, typeCount> f{};
        return f;
    }
};
