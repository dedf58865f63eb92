// The about box: picture, the program's name and full version, the notice of rights and
// the licence text. Modal, opened by the window's about action; GUI thread only.
#ifndef QUARNEL_QT_ABOUTDIALOG_H
#define QUARNEL_QT_ABOUTDIALOG_H

#include <QDialog>

namespace Ui {
class AboutDialog;
}
class ClientModel;

class AboutDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

    // Shows the model's full version; null keeps the text of the form.
    void setModel(ClientModel* model);

private Q_SLOTS:
    void on_buttonBox_accepted();

private:
    Ui::AboutDialog* ui;
};

#endif
