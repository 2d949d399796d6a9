/* SPDX-License-Identifier: MIT */
/* The driver's own words that others read back: the event texts the host logs and the lines of
 * the trace file. Hosts, the trace reader and the replay recognise what happened by them, so
 * they are published here once. Windows-1250 bytes; compiles as C and C++. */
#ifndef PBXLINK_TEXTS_H
#define PBXLINK_TEXTS_H

/* One text to a line, its literal split only where a byte escape must end (clang-format would
 * put each piece on a line of its own). */
/* clang-format off */
/* ---- Events of a check-in or check-out: the outcome of the request. ---- */
#define PBX_EVENT_ACK_RECEIVED "Primljen je ACK"
/* Followed by the exchange's error code, ":" and its error text. */
#define PBX_EVENT_ERROR_ANSWER "Primljen je odgovor gre\x9Ake "
#define PBX_EVENT_ANSWER_TIMEOUT "Istek vremena za odgovor: Telefonska Centrala se ne odaziva"
#define PBX_EVENT_WRITE_FAILED "Neuspjelo slanje paketa"
/* The prefix of every request that was not sent. */
#define PBX_EVENT_NOT_SENT "Nije poslano: "
#define PBX_EVENT_NOT_SENT_NO_MEMORY PBX_EVENT_NOT_SENT "nedovoljno memorije"
/* Followed by " za " and the room. */
#define PBX_EVENT_NOT_SENT_NO_MEMORY_FOR PBX_EVENT_NOT_SENT_NO_MEMORY " za "
/* Followed by the request code's first byte, " za " and the room. */
#define PBX_EVENT_NOT_SENT_UNKNOWN PBX_EVENT_NOT_SENT "Nepoznata komanda "
#define PBX_EVENT_STOPPED_WAITING "Odgovor nije do\xE8" "ekan: rad je zaustavljen"
/* A printf format with the Sequence (%d). */
#define PBX_EVENT_LATE_ANSWER_FORMAT "Zaka\x9Anjeli odgovor za sekvencu %d je zanemaren"
/* printf formats with first name, last name and room. */
#define PBX_EVENT_SENT_CHECK_IN_FORMAT "Poslano je: Prijava za  %s %s, za telefon %s"
#define PBX_EVENT_SENT_CHECK_OUT_FORMAT "Poslano je: Odjava %s %s, za telefon %s"

/* ---- Events of the link and of received messages. ---- */
#define PBX_EVENT_LINK_DOWN "Prekinuta je veza sa telefonskom centralom"
#define PBX_EVENT_LINK_UP "Ponovo je uspostavljena veza sa telefonskom centralom"
/* Followed by the message's text. */
#define PBX_EVENT_MESSAGE_RECEIVED "Primljen je paket: "
/* Followed by the command. */
#define PBX_EVENT_COMMAND_RECEIVED "Primljena je poruka "
/* Followed by at most 256 bytes of the damaged text. */
#define PBX_EVENT_DAMAGED_DROPPED "Odba\xE8" "en je o\x9Ate\xE6" "eni paket bez odgovora: "
/* A printf format with the first and the last missing Sequence (%lld). */
#define PBX_EVENT_SEQUENCE_GAP_FORMAT "Upozorenje - Nisu primljeni paketi od sekvence %lld do %lld"
/* Followed by the call's summary. */
#define PBX_EVENT_CHARGE_REPEATED "Ponovljeni razgovor nije proknji\x9E" "en dva puta: "
/* A printf format with calling number, called number, date-time and charge. */
#define PBX_EVENT_CHARGE_SUMMARY_FORMAT "Razgovor %s: %s %s %10.2f\n"

/* ---- Events of the trace file. ---- */
/* Followed by the path of the day's file; once a day, however many lines it loses. */
#define PBX_EVENT_TRACE_NOT_OPENED "Neuspjelo otvaranje datoteke pra\xE6" "enja: "

/* ---- State lines of the trace file (after the time and a blank). ---- */
#define PBX_TRACE_STARTING "Pokretanje komunikacije"
#define PBX_TRACE_LINK_DOWN "Detektiran je prekid komunikacije"
#define PBX_TRACE_LINK_UP "Komunikacija je ponovo uspostavljena"
#define PBX_TRACE_TIMEOUT "Timeout: Komunikacija je prekinuta"
#define PBX_TRACE_DAMAGED_DROPPED "O\x9Ate\xE6" "eni paket je odba\xE8" "en bez odgovora"
/* The notes after which a day's file takes no more traffic lines, or no more state lines. */
#define PBX_TRACE_TRAFFIC_SUSPENDED \
    "Pra\xE6" "enje prometa je obustavljeno do idu\xE6" "eg dana: datoteka je dosegla najve\xE6" "u veli\xE8" "inu"
#define PBX_TRACE_STATE_SUSPENDED \
    "Pra\xE6" "enje promjena stanja je obustavljeno do idu\xE6" "eg dana: previ\x9A" "e promjena stanja"
/* What introduces a traffic line: a received frame and a written message. */
#define PBX_TRACE_RECEIVED " RX: "
#define PBX_TRACE_SENT " TX: "
/* clang-format on */

#endif /* PBXLINK_TEXTS_H */
