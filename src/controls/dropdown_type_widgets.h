#pragma once
#include "controls/lookup_opener.h"

#include <QWidget>
#include <functional>
#include <memory>

class PelmoDropdownField;
class QFrame;
class QLabel;
class QToolButton;
class QVBoxLayout;

// One dropdown type control: the caption, a thin top rule, the chosen record as one tappable row
// with a drop-down arrow, and a bottom rule. A tap opens the catalogue's lookup; the control
// never writes its field. It redraws at each notice of the field.
class DropdownTypeWidget : public QWidget {
    Q_OBJECT
public:
    QWidget* row() const { return _row; }
    QLabel* caption() const { return _caption; }
    QFrame* topRule() const { return _topRule; }
    QFrame* bottomRule() const { return _bottomRule; }
    // The row's lines as shown, one per line (hidden lines left out).
    QString rowText() const;
    bool showsPhoneIcon() const;
    // The tap: opens the lookup and waits until it closes.
    QCoro::Task<> openLookup();
    void refresh();
    // Refreshes started after pushes (types "1" and "2").
    int refreshesStarted() const { return _refreshesStarted; }

protected:
    struct Line {
        QString text;
        int pointSize = 16;
        bool phoneIcon = false;
        bool elide = false;
    };
    DropdownTypeWidget(const QString& key, std::shared_ptr<PelmoDropdownField> field, bool inTable,
                       LookupOpener::Catalogue catalogue, QWidget* parent);
    // Builds the view; each type calls it at the end of its constructor.
    void start();
    virtual QList<Line> lines() const = 0;
    virtual bool bottomRuleInTable() const { return true; }
    QString live(const char* key) const;
    // Types "1" and "2": a push of the stream starts `refreshOp` once per frame, after it is drawn.
    template <class Stream> void refreshOnPushes(Stream& stream, std::function<QCoro::Task<>()> refreshOp) {
        _refreshOp = std::move(refreshOp);
        stream.listen([this](const auto&) { pushArrived(); }, this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

    std::shared_ptr<PelmoDropdownField> _field;

private:
    void pushArrived();

    bool _inTable;
    LookupOpener::Catalogue _catalogue;
    QLabel* _caption = nullptr;
    QFrame* _topRule = nullptr;
    QWidget* _row = nullptr;
    QVBoxLayout* _lines = nullptr;
    QToolButton* _arrow = nullptr;
    QFrame* _bottomRule = nullptr;
    QList<Line> _shown;
    std::function<QCoro::Task<>()> _refreshOp;
    bool _refreshScheduled = false;
    int _refreshesStarted = 0;
};

#define PELMO_DROPDOWN_TYPE(Name)                                                                            \
    class Name : public DropdownTypeWidget {                                                                 \
    public:                                                                                                  \
        Name(const QString& key, std::shared_ptr<PelmoDropdownField> field, bool inTable = false,            \
             QWidget* parent = nullptr);                                                                     \
                                                                                                             \
    protected:                                                                                               \
        QList<Line> lines() const override;                                                                  \
    };

// Type "0": the chosen text of the form's own option list; no bottom rule in a grid cell.
class DropdownTypeDropdownWidget : public DropdownTypeWidget {
    Q_OBJECT
public:
    DropdownTypeDropdownWidget(const QString& key, std::shared_ptr<PelmoDropdownField> field,
                               bool inTable = false, QWidget* parent = nullptr);

protected:
    QList<Line> lines() const override;
    bool bottomRuleInTable() const override { return false; }
};
// Type "1": code - name, then category (tax%); refreshed after product pushes.
PELMO_DROPDOWN_TYPE(DropdownTypeProductWidget)
// Type "2": name, address and city, code, phones; refreshed after point-of-sale pushes.
PELMO_DROPDOWN_TYPE(DropdownTypePointOfSaleWidget)
// Type "3": name and job title.
PELMO_DROPDOWN_TYPE(DropdownTypePersonWidget)
PELMO_DROPDOWN_TYPE(DropdownTypeSocialGroupWidget)
PELMO_DROPDOWN_TYPE(DropdownTypeVisitCategoryWidget)
PELMO_DROPDOWN_TYPE(DropdownTypeWarehouseWidget)
PELMO_DROPDOWN_TYPE(DropdownTypeMoneyUnitWidget)
PELMO_DROPDOWN_TYPE(DropdownTypePaymentChannelWidget)
PELMO_DROPDOWN_TYPE(DropdownTypeBankWidget)

#undef PELMO_DROPDOWN_TYPE
