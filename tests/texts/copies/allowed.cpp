// None of these writes a driver text again: they use the macros, say a text in a comment, or
// are words of their own (the host's own events, a ": " of their own messages).
#include "pbxlink/texts.h"
// Primljen je ACK
/* Detektiran je prekid komunikacije */
const char* a = PBX_EVENT_ACK_RECEIVED;
const char* b = ": ";
const char* c = "Razgovor nije upisan u bazu (";
const char* d = "TX " "CheckIn";
const char e = '"';
const char* f = "a \"quoted\" Primljen je";
