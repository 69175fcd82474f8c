#include "logging_p.h"

// Debug messages stay silent unless "org.quillon.mbox.debug=true" is set.
Q_LOGGING_CATEGORY(QUILLON_MBOX_LOG, "org.quillon.mbox", QtInfoMsg)
