// Anchor for the test support library (most helpers are header-only).
namespace kestrova::test {
int supportLibraryAnchor = 0;
}
