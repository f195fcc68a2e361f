#pragma once
#include "forms/field_dependents.h"
#include "forms/field_key.h"
#include "forms/field_registry.h"
#include "forms/property_map.h"
#include "records/form.h"
#include "records/small_records.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QStringList>
#include <memory>
#include <optional>

class QDomElement;

// One live field of a server-defined form: its definition (`properties`), its live values
// (`calculatedProperties`), the form context it belongs to and the fields that watch it. It is a
// change notifier: controls listen to `changed`, and every change goes through setProperty.
// Fields are shared-owned; make them with create<T>(), which registers them under their key.
//
// One class, defined part by part; each section below names its file:
//   the model: data, defaults of the type operations, hooks and passes    base_field.cpp
//   the update cycle: setProperty, update, visibility                     update_cycle.cpp
//   the formula engine and its caches                                      formula_engine.cpp
//   the dependency engine: who watches whom                                dependency_engine.cpp
//   the pseudo fields of the form context                                  pseudo_fields.cpp
//   persistence: the field JSON, the stored state, the rebuild from it      field_state.cpp
//   making fields of a type: the definition reader and fromMap            form_model.cpp
// Only the last asks the type table (field_types.h); nothing here names a field type.
class BaseField : public QObject, public std::enable_shared_from_this<BaseField> {
    Q_OBJECT
public:
    // The named arguments of every field constructor. The field types read `id` from `properties`.
    struct Args {
        QString actionGuid;
        qint64 formInstanceId = -1;
        qint64 formLinkId = -1;
        QString id;
        QString internalName;
        qint64 originalFormId = -1;
        QString parentField;
        QString parentFieldId;
        Form parentForm;
        PropertyMap properties;
        QString rowNumber;
        QString type;
        qint64 visitId = -1;
    };

    BaseField(Args args, QStringList sqlSelectProperties);
    ~BaseField() override;

    // Makes a field of class T (whose constructor takes Args) and puts it into formFields.
    template <class T> static std::shared_ptr<T> create(Args args) {
        auto field = std::make_shared<T>(std::move(args));
        field->registerSelf();
        return field;
    }

    // --- the model (base_field.cpp); data members in the order of the field model ---
    QString type;
    QString internalName;
    QString id;
    QString rowNumber;
    QString parentField;
    PropertyMap properties;
    PropertyMap calculatedProperties;
    Form parentForm;
    FieldKey fieldKey;
    QString realId;
    qint64 formInstanceId = -1;
    QString actionGuid;
    qint64 formLinkId = -1;
    qint64 originalFormId = -1;
    QString parentFieldId;
    qint64 visitId = -1;
    FieldDependents dependents;

    // The registry of every live field.
    static inline FieldRegistry formFields;
    // A field removed from the registry is detached: never recomputed, never stored again.
    bool isDetached() const { return _detached; }
    void detach() { _detached = true; }

    // --- the operations every type provides (defaults: base_field.cpp) ---
    virtual QCoro::Task<> initializeField();
    virtual QCoro::Task<> loadWithFillInfo(QDomElement element);
    virtual QCoro::Task<ValidationResult> validateField();
    virtual QCoro::Task<QString> toFilledFieldXml();
    const QStringList& sqlSelectProperties() const { return _sqlSelectProperties; }
    // The class name stored with the field state ("PelmoTextField"...): the type's own class.
    QString className() const { return QString::fromLatin1(metaObject()->className()); }

    // Traits a type hides with its own where it differs (read by FieldType::of).
    // The definition's children are read with their markup, not as plain text.
    static constexpr bool definitionKeepsMarkup = false;
    // The field's whole definition element is kept in its `tableXML` property.
    static constexpr bool keepsDefinitionXml = false;
    // A stored state is rebuilt (by the type's static fromMap); else it is set up again.
    static constexpr bool rebuiltFromState = true;

    // --- recomputation hooks (defaults: base_field.cpp): what a type does when something it reads
    // has changed ---
    enum class Recompute {
        WatchedValueSet,       // setProperty changed a value this field watches
        OwnFormulaChanged,     // update() gave one of this field's own formulas a new value
        WatchedFormulaChanged, // update() gave a formula of a field this one watches a new value
        SourceRowsChanged,     // a data-source field this one reads took new rows
        WatchedTotalChanged,   // a table total this field watches changed
        FormTotalsChanged,     // a table's totals changed and this field's formulas name them
        Restored,              // this field was rebuilt from its stored state with its form context
    };
    // Nothing by default.
    virtual QCoro::Task<> recompute(Recompute cause);
    // update() passes each own definition key the type acts on (after a formula's new value, or
    // every time for plain text) to ownPropertyUpdated.
    virtual bool actsOnOwnProperty(const QString& key) const;
    virtual QCoro::Task<> ownPropertyUpdated(QString key);

    // --- load passes (defaults: base_field.cpp): a type's own work when a form, a table row or a
    // refresh is set up ---
    // The passes run over the fields in definition order, each field awaited before the next:
    // initializeField, sourcesPass, valuesPass, conditionsPass, then updateVisiblity (a refresh
    // after mobile actions runs rowsPass before visibility). Each does nothing by default.
    // What a sources pass reaches: data sources only, or tables too. Only the first load of a
    // form reaches tables; a row is set up inside its table, and a refresh has its rows pass.
    enum class Sources { DataSources, AndTables };
    // Whether the type has work in that sources pass (a table row's load counts only those).
    virtual bool readsSources(Sources which) const;
    // A data source reads its rows; reaching tables, a table reloads its data-sourced rows
    // (keeping typed ones when the rows are the same) and its totals.
    virtual QCoro::Task<> sourcesPass(Sources which);
    // A calculated field computes its value.
    virtual QCoro::Task<> valuesPass();
    // A validation field checks its condition.
    virtual QCoro::Task<> conditionsPass();
    // The refresh after mobile actions: a table reloads its data-sourced rows and sets every
    // row's fields up again, between two recounts of its totals.
    virtual QCoro::Task<> rowsPass();
    // The live fields this field holds in its rows (a table's cells); none by default.
    virtual QList<std::shared_ptr<BaseField>> rowFields() const;
    // Stored after a form's load even when the load changed nothing: a table set up again from
    // its definition would rebuild its data-sourced rows over typed cells.
    virtual bool storedAfterEveryLoad() const;

    void notifyListeners() { emit changed(); }
    // A colour from a colour text; never fails (white for what cannot be read).
    static QColor parseColor(const QString& text);
    // Live `label` when present and not empty, else realId (the name in validation results).
    QString displayName() const;

    // --- the update cycle (update_cycle.cpp) ---
    // The one way to change a live value: stores it, stores the field state, recomputes the
    // fields that watch the key and notifies. Absent is stored as "" except for userModifiedText.
    QCoro::Task<> setProperty(QString key, std::optional<QString> value);
    QCoro::Task<> update();
    QCoro::Task<> updateVisiblity();

    // --- the formula engine (formula_engine.cpp) ---
    // What a computed text is for. Shown: shown to the seller or uploaded, so a result built from
    // what fields hold comes back as its plain text. Sql: run as SQL, so such a result stays one
    // quoted literal at every evaluation and typed text stays data.
    enum class FormulaUse { Shown, Sql };
    // The use of a property's computed text: Sql for the properties whose text the type runs as
    // SQL, Shown for every other.
    virtual FormulaUse formulaUse(const QString& key) const;
    // What a property the engine computes without a formula is computed from (a table's total:
    // the cell its column names in every row), each as a field and property; none by default.
    virtual QList<std::pair<const BaseField*, QString>> computedFrom(const QString& key) const;
    QCoro::Task<bool> isFormula(QString key, QString text);
    QCoro::Task<bool> isValidSelectExpression(QString key, QString text);
    QCoro::Task<QString> calculateFormula(QString formula, FormulaUse use = FormulaUse::Shown);
    QCoro::Task<QString> queryDB(QString expression);
    // The formula with its references replaced by literals (not evaluated), for mobile actions.
    // `complete` (when given) tells whether every reference was replaced.
    static QCoro::Task<QString> calculateFormulaForMobileActions(QString formula, QString rowNumber,
                                                                 qint64 formInstanceId, QString actionGuid,
                                                                 qint64 formLinkId, qint64 originalFormId,
                                                                 QString parentFieldId, qint64 visitId,
                                                                 bool* complete = nullptr);
    // Empties the four formula caches, then every cache registered with addCacheClearUp.
    static void clearCache();
    // A cache that must empty with the formula caches (what it holds was read by formulas or the
    // same catalogues) registers its clear-up once, from its owner's file. Returns true, so that
    // it can initialise a constant there.
    static bool addCacheClearUp(void (*clearUp)());

    // --- the dependency engine (dependency_engine.cpp) ---
    QCoro::Task<> initializeProperties(bool recalculate = true);
    QCoro::Task<> rebuildDependencies();
    QCoro::Task<> updateDependencies(QString key, QString text);
    static void addDependent(BaseField& watched, const std::shared_ptr<BaseField>& watcher,
                             const QString& name);

    // --- the pseudo fields of the form context (pseudo_fields.cpp) ---
    QCoro::Task<> addPersonField();
    QCoro::Task<> addVisitField();
    QCoro::Task<> addDatasourceField();

    // --- persistence (field_state.cpp) ---
    // The sixteen members of the field JSON, in order.
    OrderedJson::Object toMap() const;
    QString toJson() const;
    // The field JSON as UTF-8 without its last member (the parent form) and closing brace; and
    // the parent form's JSON (made once: the form does not change).
    QByteArray toJsonHeadUtf8() const;
    // The members before the parent form.
    OrderedJson::Object headMembers() const;
    const QString& parentFormJson() const;
    const QByteArray& parentFormJsonUtf8() const;
    static QCoro::Task<> updateInDatabase(QString key, QString json, QString className, QString parentForm);
    // Stores this field's own state (nothing once detached or while the form screen is busy).
    // Every store goes through StoreBatch: a row that already holds this state is not written.
    QCoro::Task<> storeState();

    // What this object knows of its row in formFields: whether one exists, and the state it holds
    // when that is known: the members this object handed over last (compared as values, a text by
    // its shared data first, so that an unchanged state costs nothing however long its texts), or
    // after a rebuild the digest of the row's field JSON.
    struct StateDigest {
        qsizetype size = 0;
        size_t first = 0;
        size_t second = 0;
        bool operator==(const StateDigest&) const = default;
        static StateDigest of(const QByteArray& head);
    };
    bool hasStoredRow() const { return _hasStoredRow; }
    const std::optional<StateDigest>& storedDigest() const { return _storedDigest; }
    const std::optional<OrderedJson::Object>& storedMembers() const { return _storedMembers; }
    // This object's state (headMembers) was handed over to be written to its row; forgotten again
    // when that write fails.
    void noteStored(OrderedJson::Object members) {
        _hasStoredRow = true;
        _storedDigest.reset();
        _storedMembers = std::move(members);
    }
    void forgetStoredDigest() {
        _storedDigest.reset();
        _storedMembers.reset();
    }
    // Whether two states are the same, member by member (nested objects too).
    static bool sameMembers(const OrderedJson::Object& a, const OrderedJson::Object& b);
    // This object was rebuilt from a stored row: the row exists, and its head is known when the row
    // holds this object's parent form.
    void noteRestoredFrom(const QString& json, const QString& parentFormText);
    static void deleteTableFields(const QString& actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                  qint64 originalFormId, const QString& parentFieldId, qint64 visitId);
    static void deleteFieldsByFormInstanceId(qint64 formInstanceId);
    static void deleteMatchingFields(const QString& actionGuid, qint64 formInstanceId, qint64 formLinkId,
                                     qint64 originalFormId, const QString& parentFieldId,
                                     const QString& rowNumber, qint64 visitId);

    // For the types' fromMap: one live property written back after re-initialisation, with its
    // default for a missing value (none: a missing value stays missing).
    struct RestoredProperty {
        QString name;
        std::optional<QString> fallback;
    };
    // The constructor arguments of a stored field JSON (its identity members, properties, form).
    static Args argsFromMap(const OrderedJson::Object& map);
    // Steps of the rebuild after construction: live values, realId and key, isLoading, the
    // re-initialisation and the write-back of `restored`. liveAnyJson: live values may be any JSON
    // value (else each must be a text).
    QCoro::Task<> restoreState(OrderedJson::Object map, bool recalculate, QList<RestoredProperty> restored,
                               bool liveAnyJson = false);

    // --- making fields of a type (form_model.cpp): the only users of the type table ---
    // Rebuilds a stored field of a known class; nothing for another class name. Raises
    // MapTypeError for a map that does not fit.
    static QCoro::Task<std::shared_ptr<BaseField>> fromMap(OrderedJson::Object map, QString className,
                                                           bool recalculate = true);
    // Makes the field of one definition element, read as its type code, internal name and the
    // texts of its child elements (an unknown type code: PelmoUnsupportedField).
    static QCoro::Task<std::shared_ptr<BaseField>>
    loadFromXml(QString fieldType, QString name, PropertyMap definition, QString actionGuid,
                qint64 formInstanceId, qint64 formLinkId, qint64 originalFormId, QString rowNumber,
                Form parentForm, std::shared_ptr<BaseField> parentTable, qint64 visitId);

signals:
    void changed();

protected:
    // The model's (base_field.cpp).
    // Writes the eight key members into `properties` (numbers in decimal).
    void writeKeyProperties();
    // The error path of the recomputing operations: errorMessage (live and definition) and
    // isLoading "0"; never raises.
    QCoro::Task<> recordError(QString text);
    // errorMessage in the definition, then live (empty: the error is gone).
    QCoro::Task<> setErrorMessage(QString text);
    // Persistence's (field_state.cpp).
    // Dropdown hooks of the rebuild: its initial-value set-up, then its option lists.
    virtual QCoro::Task<> restoreInitialValue();
    virtual QCoro::Task<> restoreOptionLists();

private:
    friend class FieldRegistry;
    void registerSelf();

    QStringList _sqlSelectProperties;
    bool _detached = false;
    bool _hasStoredRow = false;
    std::optional<StateDigest> _storedDigest;
    std::optional<OrderedJson::Object> _storedMembers;
    int _registrations = 0;
    mutable QString _parentFormJson;
    mutable QByteArray _parentFormJsonUtf8;
};
