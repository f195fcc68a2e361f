// The bodies of the fields' elements in the filled-form XML.
#include "forms/fields/pelmo_attachment_field.h"
#include "forms/fields/pelmo_barcode_field.h"
#include "forms/fields/pelmo_calculated_field.h"
#include "forms/fields/pelmo_calendar_field.h"
#include "forms/fields/pelmo_checkbox_field.h"
#include "forms/fields/pelmo_datasource_field.h"
#include "forms/fields/pelmo_dropdown_field.h"
#include "forms/fields/pelmo_label_field.h"
#include "forms/fields/pelmo_line_field.h"
#include "forms/fields/pelmo_locate_field.h"
#include "forms/fields/pelmo_nfc_field.h"
#include "forms/fields/pelmo_number_field.h"
#include "forms/fields/pelmo_picture_field.h"
#include "forms/fields/pelmo_signature_field.h"
#include "forms/fields/pelmo_table_field.h"
#include "forms/fields/pelmo_text_field.h"
#include "forms/fields/pelmo_title_field.h"
#include "forms/fields/pelmo_validation_field.h"

QCoro::Task<QString> PelmoAttachmentField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoBarcodeField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoCalculatedField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoCalendarField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoCheckboxField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoDatasourceField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoDropdownField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoLabelField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoLineField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoLocateField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoNFCField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoNumberField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoPictureField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoSignatureField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoTableField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoTextField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoTitleField::toFilledFieldXml() { co_return QString(); }
QCoro::Task<QString> PelmoValidationField::toFilledFieldXml() { co_return QString(); }
