#!/usr/bin/perl
# Writes core/VMacTextTables.cpp: the upper halves (0x80-0xFF) of Mac Arabic and Mac Hebrew, as Perl's Encode
# decodes them. Run from the repository root after a change of Perl's tables; the output is committed.
use strict;
use warnings;
use Encode ();

my @sets = (['MacArabic', 'kMacArabicTable'], ['MacHebrew', 'kMacHebrewTable']);

open(my $out, '>', 'core/VMacTextTables.cpp') or die "core/VMacTextTables.cpp: $!\n";
print $out "// Written by scripts/gen-mac-text-tables.pl from Perl's Encode tables: change the script, not this file.\n";
print $out "#include \"core/VMacTextTables.h\"\n\nnamespace vela {\n";

for my $set (@sets) {
    my ($encoding, $name) = @$set;
    my (@high, %encodings);
    for my $byte (0x80 .. 0xFF) {
        my @units = map { ord } split //, Encode::decode($encoding, chr($byte));
        die "$encoding: byte $byte gives no character\n" unless @units;
        die "$encoding: byte $byte gives more than 3 units\n" if @units > 3;
        die "$encoding: byte $byte lies beyond UTF-16\n" if grep { $_ > 0xFFFF } @units;
        push @high, [@units];
        next unless @units == 1 && $units[0] >= 0x80;
        # ASCII stays ASCII; a character given by several bytes is written back as Perl writes it.
        my $back = Encode::encode($encoding, chr($units[0]));
        $encodings{$units[0]} = ord($back) if length($back) == 1 && ord($back) >= 0x80;
    }
    print $out "\nconst MacTextTable $name = {\n    {\n";
    for my $units (@high) {
        my @padded = (@$units, (0) x (3 - @$units));
        printf $out "        {{0x%04X, 0x%04X, 0x%04X}, %d},\n", @padded, scalar(@$units);
    }
    print $out "    },\n    {\n";
    for my $unit (sort { $a <=> $b } keys %encodings) {
        printf $out "        {0x%04X, 0x%02X},\n", $unit, $encodings{$unit};
    }
    print $out "    },\n};\n";
}
print $out "\n} // namespace vela\n";
close($out) or die "core/VMacTextTables.cpp: $!\n";
