// SPDX-License-Identifier: MIT
// The sample of a file that names its licence.
int named();
