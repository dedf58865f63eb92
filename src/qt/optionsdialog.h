// The modal settings window opened from the main window's options action: the options
// model's rows in four tabs, written back only by OK or Apply. It checks the proxy address
// when the user leaves that field and warns once per opening that proxy and language
// changes take effect after a restart.
//
// The caller creates it on the stack, calls setModel and runs it; nothing is read back.
// The options model is not owned. GUI thread only.
#ifndef QUARNEL_QT_OPTIONSDIALOG_H
#define QUARNEL_QT_OPTIONSDIALOG_H

#include <QDialog>

namespace Ui {
class OptionsDialog;
}
class MonitoredDataMapper;
class OptionsModel;
class QValidatedLineEdit;

class OptionsDialog : public QDialog
{
    Q_OBJECT

public:
    explicit OptionsDialog(QWidget* parent = nullptr);
    ~OptionsDialog() override;

    // Binds the dialog to the model and loads every widget from it (Apply stays disabled).
    void setModel(OptionsModel* model);

protected:
    // Checks the proxy address when its field loses the focus.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    Ui::OptionsDialog* ui;
    OptionsModel* model;
    MonitoredDataMapper* mapper;
    bool fProxyRestartWarningDisplayed;
    bool fLanguageRestartWarningDisplayed;
    bool fProxyIpValid;

Q_SIGNALS:
    void proxyIpValid(QValidatedLineEdit* object, bool fValid);

private Q_SLOTS:
    void enableApplyButton();
    void disableApplyButton();
    // OK and Apply together; enableSaveButtons only while the proxy address is valid.
    void enableSaveButtons();
    void disableSaveButtons();
    void setSaveButtonState(bool fState);
    void on_okButton_clicked();
    void on_cancelButton_clicked();
    void on_applyButton_clicked();
    void showRestartWarning_Proxy();
    void showRestartWarning_Lang();
    void updateDisplayUnit();
    void handleProxyIpValid(QValidatedLineEdit* object, bool fState);
};

#endif
