#pragma once
#include "controls/field_control.h"

class TextWithDashedUnderline;

// The control of a label field: the definition's `label` as plain text, or, when it holds an
// anchor element, the anchor's text as a link that opens the anchor's address.
class LabelWidget : public FieldControl {
    Q_OBJECT
public:
    explicit LabelWidget(std::shared_ptr<BaseField> field, QWidget* parent = nullptr);

    QLabel* textLabel() const { return _text; }
    TextWithDashedUnderline* link() const { return _link; }
    // Opens the anchor's address (http, https, mailto and tel only); says in the message bar why
    // it could not.
    QCoro::Task<> openLink();
    static bool allowedScheme(const QString& scheme);

protected:
    void buildBody(QVBoxLayout* body) override;
    void refreshBody() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QVBoxLayout* _layout = nullptr;
    QLabel* _text = nullptr;
    TextWithDashedUnderline* _link = nullptr;
    QString _shown;
};
