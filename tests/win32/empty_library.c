/* A DLL with no exports, to stand for a device library that lacks every
 * function the library takes from it. */
int emptyLibraryMarker;
