#pragma once
// The program's resources by identifier: the dialog templates, the strings and the icon.

#include <QIcon>

#include <string>

#include "app/dialog_template.h"

// The template IDD_MAIN or IDD_ABOUTBOX; any other identifier gives an empty template.
const DialogTemplate& LoadDialogTemplate(int id);
// The string of that identifier (UTF-8), empty when there is none.
std::string LoadString(int id);
// The icon of that identifier, with all its sizes; a null icon when there is none.
QIcon LoadIcon(int id);
