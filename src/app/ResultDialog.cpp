/*
 * Reports an update's outcome in a dialog built from the last check's device name and target
 * version.
 */
#include "app/MainComponent.h"
#include "app/MessageBoxes.h"

#include "update/UpdateResultDialog.h"

void MainComponent::showResult(bool success, const juce::String& errorText)
{
    Varnel::showDialog(Varnel::updateResultDialog(success, deviceName, targetVersion, errorText));
}
