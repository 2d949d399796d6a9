#!/bin/sh
# The sample of a script whose licence line is not right after the "#!" line.
# SPDX-License-Identifier: MIT
