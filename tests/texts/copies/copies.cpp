// Each line below writes a text of pbxlink/texts.h again, as a tool might.
const char* a = "Primljen je ACK";
const char* b = "Odgovor nije do\xE8" "ekan: rad je zaustavljen";
const char* c = "Detektiran je prekid komunikacije\n";
const char* d = "Oštećeni paket je odbačen bez odgovora";
const char* e = "RX: ";
const char* f = "Zakašnjeli odgovor za sekvencu ";
const char* g =
    "Nije poslano: nedovoljno "
    "memorije";
const char* h = u8"Pokretanje komunikacije";
const char* i = "istek vremena za odgovor: telefonska centrala se ne odaziva";
