// Translation macros for the text domain "quorvin". Every translated text of
// both programs goes through _() so that the po/ template target finds it.
#pragma once

#include <glib/gi18n-lib.h>
