/*
 * Starts the program with FirmwareUpdateApplication as JUCE's application object.
 */
#include "app/FirmwareUpdateApplication.h"

START_JUCE_APPLICATION(FirmwareUpdateApplication)
