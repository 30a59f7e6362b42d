"""Loads the directory tests' objects into a freshly provisioned template.

usage: samba_fixtures.py <template folder>

Writes straight into the template's database (the controller is not running
yet) in one transaction, so thousands of objects cost about a second.
Objects, all under OU=Tests,DC=example,DC=test:
  OU=Many         2,500 contacts c0000..c2499 (searches that cross pages)
  CN=Big          a group whose member holds the 2,500 contacts
  CN=Thousand     a group with exactly 1,000 members (one full ranged round)
  CN=One          a group with one member
  CN=Empty        a group without members
  CN=John         a contact (the groups' groupType is negative)
  CN=Smith\\, John and CN=Slash/Name   contacts whose names need escaping
DNS (the controller's own zones): two more controllers of EXAMPLE.TEST for
the locator, dc2 in the site Default-First-Site-Name beside dc1, and dc3
in no site's records; they are names only (nothing answers on them), with a
lower priority than dc1, so the locator names dc1.
Exchange objects (add_exchange_directory below): a small test schema of
server, availability group, database and database-copy classes, and the
servers, groups and databases the Exchange discovery tests read, under
CN=Exchange Tests in the configuration naming context.
"""
import sys

import ldb
from samba.ndr import ndr_pack
from samba.provision.sambadns import SRVRecord
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB

target = sys.argv[1]
lp = LoadParm()
lp.load(target + "/etc/smb.conf")
db = SamDB(url=target + "/private/sam.ldb", session_info=system_session(), lp=lp)
base = "OU=Tests," + str(db.domain_dn())


def add(dn, **attrs):
    message = ldb.Message(ldb.Dn(db, dn))
    for name, value in attrs.items():
        message[name] = ldb.MessageElement(value, ldb.FLAG_MOD_ADD, name)
    db.add(message)


db.transaction_start()
try:
    add(base, objectClass="organizationalUnit")
    add("OU=Many," + base, objectClass="organizationalUnit")
    contacts = []
    for i in range(2500):
        dn = "CN=c%04d,OU=Many,%s" % (i, base)
        add(dn, objectClass="contact", description="bulk contact %d" % i)
        contacts.append(dn)
    add("CN=Big," + base, objectClass="group", member=contacts)
    add("CN=Thousand," + base, objectClass="group", member=contacts[:1000])
    add("CN=One," + base, objectClass="group", member=contacts[:1])
    add("CN=Empty," + base, objectClass="group")
    add("CN=John," + base, objectClass="contact", description="plain contact")
    add("CN=Smith\\, John," + base, objectClass="contact")
    add("CN=Slash/Name," + base, objectClass="contact")
    zone = "DC=_msdcs.example.test,CN=MicrosoftDNS,DC=ForestDnsZones," + str(db.domain_dn())
    for node, hosts in (("DC=_ldap._tcp.dc", ["dc2.example.test", "dc3.example.test"]),
                        ("DC=_ldap._tcp.Default-First-Site-Name._sites.dc", ["dc2.example.test"])):
        message = ldb.Message(ldb.Dn(db, node + "," + zone))
        message["dnsRecord"] = ldb.MessageElement([ndr_pack(SRVRecord(host, 389, priority=10)) for host in hosts],
                                                  ldb.FLAG_MOD_ADD, "dnsRecord")
        db.modify(message)
    db.transaction_commit()
except Exception:
    db.transaction_cancel()
    raise


# ---- The Exchange test schema and objects.
# Only the names the Exchange discovery reads; OIDs of our own arc.
EXCHANGE_ARC = "1.2.840.113556.1.8000.2554.50"
DN_OM_CLASS = b"\x2b\x0c\x02\x87\x73\x1c\x00\x85\x4a"  # the object class of DN-syntax attributes
EXCHANGE_ATTRIBUTES = [
    # (lDAPDisplayName, cn, syntax)
    ("msExchCurrentServerRoles", "ms-Exch-Current-Server-Roles", "int"),
    ("msExchClusterStorageType", "ms-Exch-Cluster-Storage-Type", "int"),
    ("msExchMDBAvailabilityGroupLink", "ms-Exch-MDB-Availability-Group-Link", "dn"),
    ("msExchOwningServer", "ms-Exch-Owning-Server", "dn"),
    ("msExchHostServerLink", "ms-Exch-Host-Server-Link", "dn"),
    ("msExchMasterServerOrAvailabilityGroup", "ms-Exch-Master-Server-Or-Availability-Group", "dn"),
    ("msExchServerRedundantMachines", "ms-Exch-Server-Redundant-Machines", "string"),
]
EXCHANGE_CLASSES = [
    # (lDAPDisplayName, cn, parent class, superiors, optional attributes); the
    # databases are containers so that their copies may sit below them.
    ("msExchExchangeServer", "ms-Exch-Exchange-Server", "top", ["container"],
     ["networkAddress", "serialNumber", "msExchCurrentServerRoles", "msExchClusterStorageType",
      "msExchMDBAvailabilityGroupLink", "msExchServerRedundantMachines"]),
    ("msExchMDBAvailabilityGroup", "ms-Exch-MDB-Availability-Group", "top", ["container"], ["description"]),
    ("msExchPrivateMDB", "ms-Exch-Private-MDB", "container", ["container"],
     ["msExchOwningServer", "msExchMasterServerOrAvailabilityGroup"]),
    ("msExchPublicMDB", "ms-Exch-Public-MDB", "container", ["container"],
     ["msExchOwningServer", "msExchMasterServerOrAvailabilityGroup"]),
    ("msExchMDBCopy", "ms-Exch-MDB-Copy", "top", ["container"], ["msExchHostServerLink"]),
]


def add_exchange_schema(db):
    """Attributes, then classes: each group is committed and the schema
    reloaded before anything names it."""
    schema = str(db.get_schema_basedn())
    attributes = []
    for i, (name, cn, syntax) in enumerate(EXCHANGE_ATTRIBUTES, 1):
        attrs = {"objectClass": "attributeSchema", "lDAPDisplayName": name,
                 "attributeID": "%s.1.%d" % (EXCHANGE_ARC, i), "isSingleValued": "TRUE"}
        if syntax == "int":
            attrs.update(attributeSyntax="2.5.5.9", oMSyntax="2")
        elif syntax == "dn":
            attrs.update(attributeSyntax="2.5.5.1", oMSyntax="127", oMObjectClass=[DN_OM_CLASS])
        else:
            attrs.update(attributeSyntax="2.5.5.12", oMSyntax="64")
        attributes.append(("CN=%s,%s" % (cn, schema), attrs))
    classes = []
    for i, (name, cn, parent, superiors, optional) in enumerate(EXCHANGE_CLASSES, 1):
        classes.append(("CN=%s,%s" % (cn, schema),
                        dict(objectClass="classSchema", lDAPDisplayName=name,
                             governsID="%s.2.%d" % (EXCHANGE_ARC, i), subClassOf=parent, objectClassCategory="1",
                             rDNAttID="cn", possSuperiors=superiors, mayContain=optional)))
    for group in (attributes, classes):
        db.transaction_start()
        try:
            for dn, attrs in group:
                add(dn, **attrs)
            db.transaction_commit()
        except Exception:
            db.transaction_cancel()
            raise
        db.set_schema_update_now()


def add_exchange_directory(db):
    """Servers, availability groups and databases of the Exchange tests.

    The machine of a test takes the NetBIOS name of the server it plays:
      EXMBX1    Exchange 2016 mailbox server (roles 16386)
      EXCAS1    client access only (roles 4)
      MB(1)*    a mailbox server whose name needs escaping in filters
      EXDAG1/2  members of the group "DAG(1)*, east", whose databases
                DB01 (copies on both) and DB02 (one copy without its host
                link) it masters; DAG-EMPTY has no member and masters DB03
      EXCMS     Exchange 2007 clustered mailbox server of nodes EXNODE1 and
                EXNODE2, once in example.test and once in other.test
      EXCMSCAS  a clustered server without the mailbox role
      EXFLAT    a server whose network name has no dot
      EXUPPER   a mailbox server whose address prefixes are written in
                upper case
    """
    add_exchange_schema(db)
    config = str(db.get_config_basedn())
    root = "CN=Exchange Tests," + config
    dag = "CN=DAG(1)*\\, east," + root
    empty_dag = "CN=DAG-EMPTY," + root

    def server(cn, fqdn, netbios, serial, tcp="ncacn_ip_tcp:", nb="netbios:", **attrs):
        dn = "CN=%s,%s" % (cn, root)
        add(dn, objectClass="msExchExchangeServer", serialNumber=serial,
            networkAddress=[tcp + fqdn, nb + netbios], **attrs)
        return dn

    db.transaction_start()
    try:
        add(root, objectClass="container")
        add(dag, objectClass="msExchMDBAvailabilityGroup")
        add(empty_dag, objectClass="msExchMDBAvailabilityGroup")
        v2016 = "Version 15.1 (Build 32507.6)"
        v2019 = "Version 15.2 (Build 1118.7)"
        v2007 = "Version 8.3 (Build 83.6)"
        mbx = server("EXMBX1", "exmbx1.example.test", "EXMBX1", v2016, msExchCurrentServerRoles="16386")
        server("EXCAS1", "excas1.example.test", "EXCAS1", v2016, msExchCurrentServerRoles="4")
        server("MB(1)*", "mb(1)*.example.test", "MB(1)*", v2016, msExchCurrentServerRoles="16386")
        members = [server(n, n.lower() + ".example.test", n, v2019, msExchCurrentServerRoles="2",
                          msExchMDBAvailabilityGroupLink=dag) for n in ("EXDAG1", "EXDAG2")]
        server("EXCMS", "excms.example.test", "EXCMS", v2007, msExchCurrentServerRoles="2",
               msExchClusterStorageType="1", msExchServerRedundantMachines="EXNODE1,EXNODE2")
        server("EXCMS-OTHER", "excms.other.test", "EXCMS", v2007, msExchCurrentServerRoles="2",
               msExchClusterStorageType="2", msExchServerRedundantMachines="EXNODE1,EXNODE2")
        server("EXCMSCAS", "excmscas.example.test", "EXCMSCAS", v2007, msExchCurrentServerRoles="4",
               msExchClusterStorageType="1", msExchServerRedundantMachines="EXNODE1,EXNODE2")
        server("EXFLAT", "EXFLAT", "EXFLAT", v2007, msExchServerRedundantMachines="NODEA,NODEB")
        server("EXUPPER", "exupper.example.test", "EXUPPER", v2016, tcp="NCACN_IP_TCP:", nb="NetBIOS:",
               msExchCurrentServerRoles="16386")
        for cn, cls, owner, master, copies in (
                ("DB01", "msExchPrivateMDB", members[0], dag, [("EXDAG1", members[0]), ("EXDAG2", members[1])]),
                ("DB02", "msExchPublicMDB", members[1], dag, [("EXDAG2", members[1]), ("Broken", None)]),
                ("DB03", "msExchPrivateMDB", mbx, empty_dag, [])):
            db_dn = "CN=%s,%s" % (cn, root)
            add(db_dn, objectClass=cls, msExchOwningServer=owner, msExchMasterServerOrAvailabilityGroup=master)
            for copy, host in copies:
                attrs = {"msExchHostServerLink": host} if host else {}
                add("CN=%s,%s" % (copy, db_dn), objectClass="msExchMDBCopy", **attrs)
        db.transaction_commit()
    except Exception:
        db.transaction_cancel()
        raise


add_exchange_directory(db)

# Security descriptors, read back through the directory code:
#   CN=Guarded      a container with a fixed protected descriptor (object entries
#                   with object and inherited-object types, audit entries)
# and descriptors.txt in the template: "DN<TAB>SDDL" as Samba itself writes
# the descriptors of a few provisioned objects, for comparing with the
# directory code's reading of the same attribute.
from samba.dcerpc import security
from samba.ndr import ndr_unpack

GUARDED_SDDL = ("O:BAG:BAD:PAI(OA;;RP;bf967a7f-0de6-11d0-a285-00aa003049e2;;PS)"
                "(OD;CI;WP;00299570-246d-11d0-a768-00aa006e0529;bf967aba-0de6-11d0-a285-00aa003049e2;WD)"
                "(A;;RPWPCRCCDCLCLORCWOWDSDDTSW;;;SY)(A;;RPLCLORC;;;AU)(A;;RC;;;S-1-5-21-1-2-3-500)"
                "S:PAI(OU;SA;WP;f30e3bbe-9ff0-11d1-b603-0000f80367c1;;WD)(AU;FA;SD;;;S-1-5-21-1-2-3-500)")
domain_sid = security.dom_sid(db.get_domain_sid())
guarded = ldb.Message(ldb.Dn(db, "CN=Guarded," + base))
guarded["objectClass"] = ldb.MessageElement("container", ldb.FLAG_MOD_ADD, "objectClass")
guarded["nTSecurityDescriptor"] = ldb.MessageElement(
    ndr_pack(security.descriptor.from_sddl(GUARDED_SDDL, domain_sid)), ldb.FLAG_MOD_ADD, "nTSecurityDescriptor")
db.add(guarded)
with open(target + "/descriptors.txt", "w") as out:
    for dn in (str(db.domain_dn()), base, "CN=Administrator,CN=Users," + str(db.domain_dn()), "CN=Guarded," + base):
        found = db.search(dn, scope=ldb.SCOPE_BASE, attrs=["nTSecurityDescriptor"])
        descriptor = ndr_unpack(security.descriptor, found[0]["nTSecurityDescriptor"][0])
        out.write("%s\t%s\n" % (dn, descriptor.as_sddl()))
print("descriptors written")

print("fixtures loaded under", base, "and CN=Exchange Tests")
