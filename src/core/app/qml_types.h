#pragma once
// Registers the state classes and shell objects for QML ("Kestrova 1.0").
namespace kestrova {
void registerKestrovaQmlTypes();
}
