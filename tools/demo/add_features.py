#!/usr/bin/env python3
"""Writes the installer database that the demonstration's server hands out:
the program's own database with each component tied to its feature of the
agent package ("msi.feature" after the component's "msi.package"), and the
names of the package's properties that carry the agent core's service
account.

    add_features.py <resource.xml in> <resource.xml out>
"""
import re
import sys

FEATURES = {
    "agent": "Agent", "agentCore": "AgentCore", "agentForWindows": "AgentForWindows",
    "agentForHyperV": "AgentForHyperV", "agentForSql": "AgentForSql",
    "agentForExchange": "AgentForExchange", "agentForAd": "AgentForAd",
    "agentForOffice365": "AgentForOffice365", "agentForOracle": "AgentForOracle",
    "agentForEsx": "AgentForEsx", "agentForAmp": "AgentForAmp", "agentForDlp": "AgentForDlp",
    "agentForSas": "AgentForSas", "sendrith": "Sendrith", "morvath": "Morvath",
    "trayMonitor": "TrayMonitor", "commandLine": "CommandLine", "mediaBuilder": "MediaBuilder",
}


# The package's property names of the agent core's service account.
SERVICE_ACCOUNT_PROPERTIES = [
    ("msi.property.useSystemAccount", "MMS_USE_SYSTEM_ACCOUNT"),
    ("msi.property.createNewAccount", "MMS_CREATE_NEW_ACCOUNT"),
    ("msi.property.serviceUserName", "MMS_SERVICE_USERNAME"),
    ("msi.property.servicePassword", "MMS_SERVICE_PASSWORD"),
]


def add_feature(match):
    record = match.group(0)
    unit = re.search(r'<field name="id" value="([^"]*)"/>', record)
    package = re.search(r'\n(\t+)<field name="msi.package"', record)
    if not unit or unit.group(1) not in FEATURES or not package or 'name="msi.feature"' in record:
        return record
    line = '\n%s<field name="msi.feature" value="%s"/>' % (package.group(1), FEATURES[unit.group(1)])
    if unit.group(1) == "agentCore":
        for name, value in SERVICE_ACCOUNT_PROPERTIES:
            line += '\n%s<field name="%s" value="%s"/>' % (package.group(1), name, value)
    return record[:package.start()] + line + record[package.start():]


def main():
    with open(sys.argv[1], encoding="utf-8") as source:
        text = source.read()
    text, _ = re.subn(r"<record[^>]*>.*?</record>", add_feature, text, flags=re.S)
    missing = [unit for unit, feature in FEATURES.items() if 'value="%s"/>' % feature not in text]
    if missing:
        sys.exit("add_features.py: no component record for " + ", ".join(missing))
    with open(sys.argv[2], "w", encoding="utf-8") as target:
        target.write(text)


if __name__ == "__main__":
    main()
