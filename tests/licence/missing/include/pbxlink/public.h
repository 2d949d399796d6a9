// SPDX-License-Identifier: MIT
/* A public header must stay C89: its licence line is a C comment. */
