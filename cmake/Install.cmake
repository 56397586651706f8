# Installation rules and package config live here.
